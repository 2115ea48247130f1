/*
 * Emulates a light gun by turning an aim point in the host window into the beam position the game
 * reads. SetBindState feeds buttons into the button word and relative axes into the Sight, which
 * takes either those axes or the pad's pointer as its aim point. The position is not converted
 * until the game polls: Transfer calls UpdatePosition at the first position byte, and
 * Sight::GetBeamAim then goes through g_gpu from window to display to beam coordinates. Relative
 * aiming and the crosshair need LoadSettings to have run first.
 */
#include "core/input/guncon.h"

#include "common/path.h"
#include "common/settings_interface.h"

#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/state_wrapper.h"

#include "core/gpu/gpu.h"
#include "core/system/emu_folders.h"
#include "core/system/system.h"

#include <charconv>

// Indexed by Bind, so the order must stay Trigger, A, B: Bind::A is 1 and gives bit 3.
// ShootOffscreen (3) and the binds above it have no entry, which the size checks in GetBindState
// and SetBindState rely on.
static constexpr std::array<u8, 3> s_button_indices = {13, 3, 14};
static constexpr u32 TRIGGER_BIT = 13;

static constexpr std::array<Controller::BindingRow, 8> s_binding_info = {{
    {"Trigger", "Trigger", "\u2717", static_cast<u32>(GunCon::Bind::Trigger), InputBindingInfo::Type::Button,
     GenericInputBinding::R2},
    {"ShootOffscreen", "Shoot Offscreen", nullptr, static_cast<u32>(GunCon::Bind::ShootOffscreen),
     InputBindingInfo::Type::Button, GenericInputBinding::L2},
    {"A", "A", "\u21D3", static_cast<u32>(GunCon::Bind::A), InputBindingInfo::Type::Button, GenericInputBinding::Cross},
    {"B", "B", "\u21D2", static_cast<u32>(GunCon::Bind::B), InputBindingInfo::Type::Button,
     GenericInputBinding::Circle},
    {"RelativeLeft", "Relative Left", "\u21C7", static_cast<u32>(GunCon::Bind::RelativeLeft),
     InputBindingInfo::Type::HalfAxis, GenericInputBinding::Unknown},
    {"RelativeRight", "Relative Right", "\u21C9", static_cast<u32>(GunCon::Bind::RelativeRight),
     InputBindingInfo::Type::HalfAxis, GenericInputBinding::Unknown},
    {"RelativeUp", "Relative Up", "\u21C8", static_cast<u32>(GunCon::Bind::RelativeUp),
     InputBindingInfo::Type::HalfAxis, GenericInputBinding::Unknown},
    {"RelativeDown", "Relative Down", "\u21CA", static_cast<u32>(GunCon::Bind::RelativeDown),
     InputBindingInfo::Type::HalfAxis, GenericInputBinding::Unknown},
}};

const Controller::ControllerInfo GunCon::INFO = {ControllerType::GunCon,
                                                 "GunCon",
                                                 "GunCon",
                                                 nullptr,
                                                 s_binding_info.data(),
                                                 static_cast<u32>(s_binding_info.size()),
                                                 SIGHT_SETTINGS.data(),
                                                 static_cast<u32>(SIGHT_SETTINGS.size()),
                                                 0};

GunCon::Sight::Sight(u32 pad) : m_pad(pad) {}

GunCon::Sight::~Sight()
{
  if (!m_crosshair_path.empty() && m_cursor_index < ImGuiManager::MAX_SOFTWARE_CURSORS)
    ImGuiManager::ClearSoftwareCursor(m_cursor_index);
}

void GunCon::Sight::SetRelativeAxis(u32 axis, float value)
{
  if (!m_relative_aiming || axis >= m_relative_axes.size() || m_relative_axes[axis] == value)
    return;
  m_relative_axes[axis] = value;
  UpdateSoftwarePointerPosition();
}

std::pair<float, float> GunCon::Sight::GetAbsolutePositionFromRelativeAxes() const
{
  // Each pair of half axes folds into one value, from -1 to 1 for inputs of 0 to 1; right and down
  // win when both sides are held. In a window 1280 pixels wide, left at 0.5 gives x = -0.5 and
  // 1280 * 0.5 * 0.5 = 320, while no input gives the centre, 640.
  const float x = (m_relative_axes[1] > 0.0f) ? m_relative_axes[1] : -m_relative_axes[0];
  const float y = (m_relative_axes[3] > 0.0f) ? m_relative_axes[3] : -m_relative_axes[2];
  return {ImGuiManager::GetWindowWidth() * (x + 1.0f) * 0.5f, ImGuiManager::GetWindowHeight() * (y + 1.0f) * 0.5f};
}

std::pair<float, float> GunCon::Sight::GetAimPoint() const
{
  return m_relative_aiming ? GetAbsolutePositionFromRelativeAxes() : InputManager::GetPadPointerPosition(m_pad);
}

GunCon::BeamAim GunCon::Sight::GetBeamAim() const
{
  BeamAim aim = {};
  std::tie(aim.window_x, aim.window_y) = GetAimPoint();
  // Without a GPU, valid stays false from the zeroed struct. UpdatePosition depends on this, as it
  // uses g_gpu only after seeing valid set.
  if (!g_gpu)
    return aim;

  g_gpu->ConvertScreenCoordinatesToDisplayCoordinates(aim.window_x, aim.window_y, &aim.display_x, &aim.display_y);
  // The beam conversion is tried only for display coordinates that are not negative, so ticks and
  // line stay 0 for an aim point left of or above the display.
  aim.valid = (aim.display_x >= 0.0f && aim.display_y >= 0.0f &&
               g_gpu->ConvertDisplayCoordinatesToBeamTicksAndLines(aim.display_x, aim.display_y, m_x_scale, &aim.ticks,
                                                                   &aim.line));
  return aim;
}

u32 GunCon::Sight::GetSoftwarePointerIndex() const
{
  return m_relative_aiming ? (m_pad + 1) : 0;
}

bool GunCon::Sight::CanUseSoftwareCursor() const
{
  return (m_pad < 4);
}

void GunCon::Sight::UpdateSoftwarePointerPosition()
{
  if (!m_relative_aiming || m_crosshair_path.empty() || !CanUseSoftwareCursor())
    return;
  const auto [x, y] = GetAbsolutePositionFromRelativeAxes();
  ImGuiManager::SetSoftwareCursorPosition(m_pad + 1, x, y);
}

void GunCon::Sight::LoadSettings(const SettingsInterface& si, const char* section)
{
  m_x_scale = 1.0f;
  si.GetFloatValue(section, "XScale", &m_x_scale);

  std::string path;
  // An empty setting also gets the default image, so the path is filled after the first load. The
  // destructor and UpdateSoftwarePointerPosition take an empty path to mean that there is no
  // crosshair.
  if (!si.GetStringValue(section, "CrosshairImagePath", &path) || path.empty())
    path = Path::Combine(EmuFolders::Resources, "images/crosshair.png");

  float scale = 1.0f;
  si.GetFloatValue(section, "CrosshairScale", &scale);

  std::string color_text;
  const u32 color =
      si.GetStringValue(section, "CrosshairColor", &color_text) ? ParseCrosshairColor(color_text) : 0xFFFFFFu;

  m_relative_aiming = false;
  for (const char* key : {"RelativeLeft", "RelativeRight", "RelativeUp", "RelativeDown"})
    m_relative_aiming = m_relative_aiming || si.ContainsValue(section, key);
  // Must follow the loop above, since the index depends on m_relative_aiming.
  const u32 cursor_index = GetSoftwarePointerIndex();

  if (cursor_index == m_cursor_index && path == m_crosshair_path && scale == m_crosshair_scale &&
      color == m_crosshair_color)
  {
    return;
  }

  // The old cursor has to go before its index is overwritten. When pad 1 changes from pointer to
  // relative aiming it moves from cursor 0 to cursor 2, and cursor 0 would otherwise keep its
  // crosshair.
  if (m_cursor_index != cursor_index && m_cursor_index < ImGuiManager::MAX_SOFTWARE_CURSORS)
    ImGuiManager::ClearSoftwareCursor(m_cursor_index);

  m_cursor_index = cursor_index;
  m_crosshair_path = std::move(path);
  m_crosshair_scale = scale;
  m_crosshair_color = color;
  if (m_cursor_index < ImGuiManager::MAX_SOFTWARE_CURSORS)
  {
    ImGuiManager::SetSoftwareCursor(m_cursor_index, m_crosshair_path, m_crosshair_scale, m_crosshair_color);
    UpdateSoftwarePointerPosition();
  }
}

GunCon::GunCon(u32 index) : Controller(index), m_sight(index) {}

GunCon::~GunCon() = default;

std::unique_ptr<GunCon> GunCon::Create(u32 index)
{
  return std::make_unique<GunCon>(index);
}

u32 GunCon::ParseCrosshairColor(std::string_view text)
{
  static constexpr u32 DEFAULT_COLOR = 0xFFFFFFu;
  if (!text.empty() && text.front() == '#')
    text.remove_prefix(1);

  u32 value = 0;
  // "#aabbcc" arrives here without its # and gives 0xAABBCC. Text that does not start with a hex
  // digit, or a number too large for 32 bits, sets ec and ends in the default.
  const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (result.ec != std::errc())
    return DEFAULT_COLOR;
  return value;
}

u16 GunCon::BeamTicksToX(u32 ticks, u32 crtc_hz)
{
  // Video clock ticks that pass during one count of the 8 MHz clock. With crtc_hz = 53200000 this
  // is 6.65, so tick 1000 becomes 150.37 and is cut to 150.
  const float ticks_per_count = static_cast<float>(static_cast<double>(crtc_hz) / 8000000.0);
  return static_cast<u16>(static_cast<float>(ticks) / ticks_per_count);
}

ControllerType GunCon::GetType() const
{
  return ControllerType::GunCon;
}

void GunCon::Reset()
{
  // Only the exchange starts over; held buttons and the last position survive a reset.
  m_transfer_step = 0;
}

bool GunCon::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  // The locals let a load read all the fields even when apply_input_state is false, so the live
  // input is kept and the step after them is still read from its right place.
  u16 button_state = m_button_state;
  u16 position_x = m_position_x;
  u16 position_y = m_position_y;
  sw.Do(&button_state);
  sw.Do(&position_x);
  sw.Do(&position_y);
  sw.Do(&m_transfer_step);
  if (sw.HasError())
    return false;

  if (sw.IsReading())
  {
    if (apply_input_state)
    {
      m_button_state = button_state;
      m_position_x = position_x;
      m_position_y = position_y;
    }
    // The poll is its header plus four position bytes, so a loaded step at or past that end has no
    // byte to send and the exchange restarts.
    if (m_transfer_step >= POLL_HEADER_LENGTH + 4)
      m_transfer_step = 0;
  }
  return true;
}

float GunCon::GetBindState(u32 index) const
{
  if (index >= s_button_indices.size())
    return 0.0f;
  return GetButtonBit(m_button_state, s_button_indices[index]);
}

void GunCon::SetBindState(u32 index, float value)
{
  const bool pressed = (value >= 0.5f);
  if (index < s_button_indices.size())
  {
    // Only a change of the bound control moves the bit: a frontend that repeats every control each frame must not
    // undo the trigger that a held ShootOffscreen pulls.
    const u8 mask = static_cast<u8>(1u << index);
    // With ShootOffscreen held, a repeated Trigger value of 0 finds its bit already clear and
    // returns here, so the trigger stays pulled.
    if (((m_binds_pressed & mask) != 0) == pressed)
      return;
    m_binds_pressed = pressed ? (m_binds_pressed | mask) : (m_binds_pressed & ~mask);
    SetButtonBit(&m_button_state, s_button_indices[index], pressed);
    return;
  }

  if (index == static_cast<u32>(Bind::ShootOffscreen))
  {
    if (pressed == m_shoot_offscreen)
      return;
    // The flag makes UpdatePosition report the offscreen values while the next line pulls the
    // trigger, so one control gives a complete shot away from the screen.
    m_shoot_offscreen = pressed;
    SetButtonBit(&m_button_state, TRIGGER_BIT, pressed);
    return;
  }

  // Binds 4 to 7 become axes 0 to 3. The value goes on unrounded, without the 0.5 threshold of the
  // buttons.
  if (index >= static_cast<u32>(Bind::RelativeLeft) && index <= static_cast<u32>(Bind::RelativeDown))
    m_sight.SetRelativeAxis(index - static_cast<u32>(Bind::RelativeLeft), value);
}

void GunCon::ResetTransferState()
{
  m_transfer_step = 0;
}

void GunCon::UpdatePosition()
{
  const BeamAim aim = m_sight.GetBeamAim();
  if (aim.valid && !m_shoot_offscreen)
  {
    m_position_x = BeamTicksToX(aim.ticks, g_gpu->GetCRTCFrequency());
    m_position_y = static_cast<u16>(aim.line);
  }
  else
  {
    m_position_x = OFFSCREEN_X;
    m_position_y = OFFSCREEN_Y;
  }
}

bool GunCon::Transfer(const u8 data_in, u8* data_out)
{
  // The position is taken when its first byte is sent.
  return TransferPoll(&m_transfer_step, data_in, data_out, 0x63, m_button_state, 4,
                      [this](u32 i)
                      {
                        // Sampling once keeps X and Y from the same aim, even if the pointer moves
                        // between bytes. The low byte goes first: X = 0x0123 is sent as 0x23,
                        // 0x01, and Y follows.
                        if (i == 0)
                          UpdatePosition();
                        const u16 value = (i < 2) ? m_position_x : m_position_y;
                        return static_cast<u8>((i & 1u) ? (value >> 8) : value);
                      });
}

void GunCon::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);
  m_sight.LoadSettings(si, section);
}
