/*
 * Emulates a light gun that never sends a position: a controller poll only returns an ID and the
 * buttons, while a timing event pulses the lightgun interrupt when the beam reaches the aimed
 * spot. The read command in Transfer drives it all, since it calls UpdatePosition, which turns the
 * sight's aim into a tick and a band of lines, and then UpdateIRQEvent, which schedules the next
 * pulse. After each pulse the event callback reschedules itself, so pulses go on between polls
 * from the last computed aim. Off-screen shots are counted in polls too, and move only when the
 * game reads the pad.
 */
#include "core/input/justifier.h"

#include "common/log.h"
#include "common/settings_interface.h"

#include "util/state_wrapper.h"

#include "core/gpu/gpu.h"
#include "core/hw/interrupt_controller.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include <algorithm>
#include <array>

LOG_CHANNEL(Justifier);

// Bit numbers in the button word, indexed by Bind: Trigger 15, Start 3, Back 14. ShootOffscreen is
// 3, just past the end, and the size checks below rely on that to tell it from a real button.
static constexpr std::array<u8, 3> s_button_indices = {15, 3, 14};
// Must equal the Trigger entry above, because off-screen shots and the bound trigger drive the
// same bit.
static constexpr u32 TRIGGER_BIT = 15;

static constexpr std::array<const char*, NUM_CONTROLLER_AND_CARD_PORTS> s_event_names = {
    "Justifier IRQ P0", "Justifier IRQ P1", "Justifier IRQ P2", "Justifier IRQ P3",
    "Justifier IRQ P4", "Justifier IRQ P5", "Justifier IRQ P6", "Justifier IRQ P7",
};

// Each row carries its own Bind value, so row order is free: ShootOffscreen is the second row but
// has bind index 3.
static constexpr std::array<Controller::BindingRow, 8> s_binding_info = {{
    {"Trigger", "Trigger", "\u2717", static_cast<u32>(Justifier::Bind::Trigger), InputBindingInfo::Type::Button,
     GenericInputBinding::R2},
    {"ShootOffscreen", "Shoot Offscreen", nullptr, static_cast<u32>(Justifier::Bind::ShootOffscreen),
     InputBindingInfo::Type::Button, GenericInputBinding::L2},
    {"Start", "Start", "\u21F8", static_cast<u32>(Justifier::Bind::Start), InputBindingInfo::Type::Button,
     GenericInputBinding::Cross},
    {"Back", "Back", "\u23CE", static_cast<u32>(Justifier::Bind::Back), InputBindingInfo::Type::Button,
     GenericInputBinding::Circle},
    {"RelativeLeft", "Relative Left", "\u21C7", static_cast<u32>(Justifier::Bind::RelativeLeft),
     InputBindingInfo::Type::HalfAxis, GenericInputBinding::Unknown},
    {"RelativeRight", "Relative Right", "\u21C9", static_cast<u32>(Justifier::Bind::RelativeRight),
     InputBindingInfo::Type::HalfAxis, GenericInputBinding::Unknown},
    {"RelativeUp", "Relative Up", "\u21C8", static_cast<u32>(Justifier::Bind::RelativeUp),
     InputBindingInfo::Type::HalfAxis, GenericInputBinding::Unknown},
    {"RelativeDown", "Relative Down", "\u21CA", static_cast<u32>(Justifier::Bind::RelativeDown),
     InputBindingInfo::Type::HalfAxis, GenericInputBinding::Unknown},
}};

// The rows' defaults are what a settings page shows; the loader's own values for missing keys differ from the first
// two (DEFAULT_FIRST_LINE_OFFSET, DEFAULT_LAST_LINE_OFFSET).
static constexpr std::array<SettingInfo, 10> s_settings = {{
    GunCon::SIGHT_SETTINGS[0],
    GunCon::SIGHT_SETTINGS[1],
    GunCon::SIGHT_SETTINGS[2],
    GunCon::SIGHT_SETTINGS[3],
    {SettingInfo::Type::Integer, "FirstLineOffset", "Line Start Offset",
     "Offset applied to lightgun vertical position that the Justifier will first trigger on.", "-14", "-128", "127",
     "1", "%u", nullptr, 0.0f},
    {SettingInfo::Type::Integer, "LastLineOffset", "Line End Offset",
     "Offset applied to lightgun vertical position that the Justifier will last trigger on.", "-8", "-128", "127", "1",
     "%u", nullptr, 0.0f},
    {SettingInfo::Type::Integer, "TickOffset", "Tick Offset",
     "Offset applied to lightgun horizontal position that the Justifier will trigger on.", "50", "-1000", "1000", "1",
     "%u", nullptr, 0.0f},
    {SettingInfo::Type::Integer, "OffscreenOOBFrames", "Off-Screen Out-Of-Bounds Frames",
     "Number of frames that the Justifier is pointed out-of-bounds for an off-screen shot.", "5", "0", "80", "1", "%u",
     nullptr, 0.0f},
    {SettingInfo::Type::Integer, "OffscreenTriggerFrames", "Off-Screen Trigger Frames",
     "Number of frames that the trigger is held for an off-screen shot.", "5", "0", "80", "1", "%u", nullptr, 0.0f},
    {SettingInfo::Type::Integer, "OffscreenReleaseFrames", "Off-Screen Trigger Frames",
     "Number of frames that the Justifier is pointed out-of-bounds after the trigger is released, for an off-screen "
     "shot.",
     "5", "0", "80", "1", "%u", nullptr, 0.0f},
}};

const Controller::ControllerInfo Justifier::INFO = {ControllerType::Justifier,
                                                    "Justifier",
                                                    "Justifier",
                                                    nullptr,
                                                    s_binding_info.data(),
                                                    static_cast<u32>(s_binding_info.size()),
                                                    s_settings.data(),
                                                    static_cast<u32>(s_settings.size()),
                                                    0};

// The event gets this object as its callback parameter. Its intervals of 1 are not the pulse
// timing, as UpdateIRQEvent passes the real delay each time it schedules.
Justifier::Justifier(u32 index)
    : Controller(index), m_sight(index),
      m_irq_event(s_event_names[index % s_event_names.size()], 1, 1, &Justifier::IRQEvent, this)
{
}

Justifier::~Justifier()
{
  // The callback dereferences this object, so the event must not stay scheduled beyond its
  // lifetime.
  m_irq_event.Deactivate();
}

std::unique_ptr<Justifier> Justifier::Create(u32 index)
{
  return std::make_unique<Justifier>(index);
}

s32 Justifier::ScaleTickOffset(s32 offset, u32 numerator, u32 denominator)
{
  // Negative offsets scale by their size, so that a late trigger stays as late at any CPU rate.
  const s64 size = (offset < 0) ? -static_cast<s64>(offset) : static_cast<s64>(offset);
  // Adding denominator - 1 rounds the size up. An offset of 50 at 4/3 gives (200 + 2) / 3 = 67,
  // and -50 gives -67. The denominator must not be zero.
  const s64 scaled = (size * numerator + denominator - 1) / denominator;
  return static_cast<s32>((offset < 0) ? -scaled : scaled);
}

ControllerType Justifier::GetType() const
{
  return ControllerType::Justifier;
}

void Justifier::Reset()
{
  // Only the byte exchange restarts. Buttons, aim, a running off-screen count and a scheduled
  // pulse are left as they are.
  m_transfer_state = TransferState::Idle;
}

bool Justifier::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  // Input fields pass through local copies, so that a load always consumes the same data from the
  // state but can leave the live input untouched when apply_input_state is false. On a save the
  // copies simply hold the current values. The order of the Do calls is the layout of the state.
  u16 first_line = m_irq_first_line;
  u16 last_line = m_irq_last_line;
  u16 tick = m_irq_tick;
  u16 button_state = m_button_state;
  u8 countdown = m_offscreen_countdown;
  bool valid = m_position_valid;
  sw.Do(&first_line);
  sw.Do(&last_line);
  sw.Do(&tick);
  sw.Do(&button_state);
  sw.Do(&countdown);
  sw.Do(&valid);
  sw.Do(&m_transfer_state);
  if (sw.HasError())
    return false;

  if (sw.IsReading())
  {
    if (apply_input_state)
    {
      m_irq_first_line = first_line;
      m_irq_last_line = last_line;
      m_irq_tick = tick;
      m_button_state = button_state;
      m_offscreen_countdown = countdown;
      m_position_valid = valid;
    }
    // The value comes from the state data, so one beyond the last step is brought back to Idle.
    if (m_transfer_state > TransferState::ButtonsMSB)
      m_transfer_state = TransferState::Idle;
    // The event itself is not stored here. It is rebuilt from the aim now in force and the GPU's
    // beam position.
    UpdateIRQEvent(false);
  }
  return true;
}

float Justifier::GetBindState(u32 index) const
{
  // ShootOffscreen and the relative axes have no button bit and read as 0.
  if (index >= s_button_indices.size())
    return 0.0f;
  return GetButtonBit(m_button_state, s_button_indices[index]);
}

void Justifier::SetBindState(u32 index, float value)
{
  const bool pressed = (value >= 0.5f);
  if (index <= static_cast<u32>(Bind::ShootOffscreen))
  {
    // Only a change of the bound control counts: a frontend that repeats every control each frame must neither undo
    // the trigger of an off-screen shot nor start a new shot while ShootOffscreen stays held.
    const u8 mask = static_cast<u8>(1u << index);
    if (((m_binds_pressed & mask) != 0) == pressed)
      return;
    // One bit per bind, 0 to 3. This is kept apart from m_button_state because an off-screen shot
    // changes the trigger bit there without the bound control moving.
    m_binds_pressed = pressed ? (m_binds_pressed | mask) : (m_binds_pressed & ~mask);

    // A new press of ShootOffscreen during a run is ignored, so a run always plays to its end.
    // Releasing the control does not cut it short either.
    if (index < s_button_indices.size())
      SetButtonBit(&m_button_state, s_button_indices[index], pressed);
    else if (pressed && m_offscreen_countdown == 0)
      m_offscreen_countdown = m_offscreen_start;
    return;
  }

  // The axes are passed on as 0 to 3 in the order left, right, up, down. Higher indices are
  // ignored.
  if (index <= static_cast<u32>(Bind::RelativeDown))
    m_sight.SetRelativeAxis(index - static_cast<u32>(Bind::RelativeLeft), value);
}

void Justifier::ResetTransferState()
{
  m_transfer_state = TransferState::Idle;
}

void Justifier::UpdatePosition()
{
  // A run without release polls lets go of the trigger at the first poll after it.
  if (m_offscreen_countdown == 0 && m_offscreen_trigger_held)
  {
    // With 5 trigger polls and 0 release polls, the trigger is pulled at count 5 and held through
    // count 1. The next poll finds count 0 and lets go here, then goes on to compute a normal aim.
    m_offscreen_trigger_held = false;
    SetButtonBit(&m_button_state, TRIGGER_BIT, false);
  }

  if (m_offscreen_countdown != 0)
  {
    // Without trigger polls the two points meet, and nothing is pulled.
    if (m_offscreen_countdown == m_offscreen_trigger_press && m_offscreen_trigger_press != m_offscreen_trigger_release)
    {
      m_offscreen_trigger_held = true;
      SetButtonBit(&m_button_state, TRIGGER_BIT, true);
    }
    else if (m_offscreen_countdown == m_offscreen_trigger_release)
    {
      m_offscreen_trigger_held = false;
      SetButtonBit(&m_button_state, TRIGGER_BIT, false);
    }
    // With the default 5/5/5 the count starts at 15: polls at 15 to 11 only point away, the one at
    // 10 pulls the trigger, the one at 5 releases it, and the one at 1 is the last. The position
    // stays invalid throughout, so no pulse is scheduled.
    m_offscreen_countdown--;
    m_position_valid = false;
  }
  else
  {
    const GunCon::BeamAim aim = m_sight.GetBeamAim();
    if (!aim.valid)
    {
      DEV_LOG("Lightgun out of range for window coordinates {:.0f},{:.0f}", aim.window_x, aim.window_y);
      m_position_valid = false;
    }
    else
    {
      m_position_valid = true;

      s32 tick_offset = m_tick_offset;
      if (g_settings.cpu_overclock_active)
      {
        tick_offset =
            ScaleTickOffset(tick_offset, g_settings.cpu_overclock_numerator, g_settings.cpu_overclock_denominator);
      }
      m_irq_tick = static_cast<u16>(static_cast<s32>(aim.ticks) + tick_offset);

      // Kept in the displayed lines; a band that would start above the picture begins on its first line.
      const s32 v0 = g_gpu->crtc_state.vertical_display_start;
      // std::clamp needs its lower bound not to exceed the upper one, hence the max.
      const s32 v1 = std::max<s32>(g_gpu->crtc_state.vertical_display_end, v0);
      const s32 line = static_cast<s32>(aim.line);
      m_irq_first_line = static_cast<u16>(std::clamp(line + m_first_line_offset, v0, v1));
      m_irq_last_line = static_cast<u16>(std::clamp(line + m_last_line_offset, v0, v1));

      DEV_LOG("Lightgun window coordinates {},{} -> dpy {},{} -> tick {} line {} [{}-{}]", aim.window_x, aim.window_y,
              aim.display_x, aim.display_y, m_irq_tick, aim.line, m_irq_first_line, m_irq_last_line);
    }
  }

  UpdateIRQEvent(false);
}

void Justifier::UpdateIRQEvent(bool just_fired)
{
  // Cancelled before the checks below, so that losing the aim also drops a pulse that was already
  // pending.
  m_irq_event.Deactivate();
  if (!m_position_valid || !g_gpu)
    return;

  u32 ticks, line;
  g_gpu->GetBeamPosition(&ticks, &line);
  const u32 target_line = (line >= m_irq_first_line && line < m_irq_last_line) ? (line + 1) : m_irq_first_line;
  u64 until = g_gpu->GetSystemTicksUntilTicksAndLine(m_irq_tick, target_line);

  // Scheduled for now, it would pulse again and again without time passing (a band of one line).
  if (until == 0 && just_fired)
    until = g_gpu->CRTCSubTicksToSystemTicks(static_cast<u64>(g_gpu->GetCRTCWrapLine()) * g_gpu->GetCRTCLineSubTicks());

  m_irq_event.Schedule(static_cast<s32>(until));
}

void Justifier::IRQEvent(void* param, [[maybe_unused]] s32 ticks, [[maybe_unused]] s32 ticks_late)
{
  Justifier* const self = static_cast<Justifier*>(param);
  // One edge latches the interrupt.
  InterruptController::SetLineState(InterruptController::IRQ::Lightgun, true);
  // Lowered at once so that the pulse on the next line is a fresh edge.
  InterruptController::SetLineState(InterruptController::IRQ::Lightgun, false);
  self->UpdateIRQEvent(true);
}

// A full poll sends 0x01, 0x42 and three more bytes, whose values are ignored, and gets back 0xFF,
// 0x31, 0x5A and the low and high button bytes.
bool Justifier::Transfer(const u8 data_in, u8* data_out)
{
  switch (m_transfer_state)
  {
  case TransferState::Idle:
    *data_out = 0xFF;
    if (data_in == 0x42)
    {
      *data_out = 0x31;
      // Done before the button bytes go out, so a trigger pulled or released by an off-screen shot
      // shows in this same poll.
      UpdatePosition();
      m_transfer_state = TransferState::IDMSB;
      return true;
    }
    // The address byte 0x01 is accepted without leaving Idle, and the command is then handled by
    // this same case. Other bytes are refused.
    return (data_in == 0x01);

  case TransferState::IDMSB:
    *data_out = 0x5A;
    m_transfer_state = TransferState::ButtonsLSB;
    return true;

  case TransferState::ButtonsLSB:
    *data_out = static_cast<u8>(m_button_state);
    m_transfer_state = TransferState::ButtonsMSB;
    return true;

  case TransferState::ButtonsMSB:
  default:
    *data_out = static_cast<u8>(m_button_state >> 8);
    m_transfer_state = TransferState::Idle;
    return true;
  }
}

void Justifier::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);
  m_sight.LoadSettings(si, section);

  const auto get = [&si, section](const char* key, s32 missing, s32 min, s32 max)
  {
    // Preset to the fallback, which stands when the key is missing.
    s32 value = missing;
    si.GetIntValue(section, key, &value);
    return std::clamp(value, min, max);
  };
  // Clamping comes before the narrowing cast, so 200 becomes 127 instead of wrapping to a negative
  // offset. New offsets take effect when the next poll computes the aim.
  m_first_line_offset = static_cast<s8>(get("FirstLineOffset", DEFAULT_FIRST_LINE_OFFSET, -128, 127));
  m_last_line_offset = static_cast<s8>(get("LastLineOffset", DEFAULT_LAST_LINE_OFFSET, -128, 127));
  m_tick_offset = static_cast<s16>(get("TickOffset", DEFAULT_TICK_OFFSET, -32768, 32767));

  const u8 oob = static_cast<u8>(get("OffscreenOOBFrames", DEFAULT_OFFSCREEN_FRAMES, -128, 127));
  const u8 trigger = static_cast<u8>(get("OffscreenTriggerFrames", DEFAULT_OFFSCREEN_FRAMES, -128, 127));
  const u8 release = static_cast<u8>(get("OffscreenReleaseFrames", DEFAULT_OFFSCREEN_FRAMES, -128, 127));
  // The run counts down: first the out-of-bounds polls, then the trigger polls, then the release polls.
  m_offscreen_start = static_cast<u8>(oob + trigger + release);
  // These are count values at which UpdatePosition acts, not durations. With 5 polls for each
  // phase the run starts at 15, pulls at 10 and releases at 5.
  m_offscreen_trigger_press = static_cast<u8>(trigger + release);
  m_offscreen_trigger_release = release;
}
