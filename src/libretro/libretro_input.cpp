/*
 * Carries input from the libretro frontend to the emulated controllers. RegisterControllers tells
 * the frontend which devices and buttons exist, SetPortDevice stores its choice per port, and
 * ApplyPortDevices turns those choices into controller types in a settings layer. Update then
 * polls the frontend and, by the type of controller found on each pad, writes every bind value
 * through SetBindState. The callbacks, device choices, button combo and crosshair list are
 * file-level state without a lock. A changed device has no effect on the settings until
 * ApplyPortDevices runs again.
 */
#include "libretro/libretro_input.h"

#include "common/settings_interface.h"

#include "util/input/input_manager.h"

#include "core/gpu/gpu.h"
#include "core/input/controller.h"
#include "core/input/pad.h"
#include "core/system/settings.h"

#include "libretro/libretro_host.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace LibretroInput
{
// One libretro user per pad, multitap slots included, so a pad number serves directly as the
// libretro port and as the index into the per-pad arrays below.
static constexpr u32 NUM_USERS = NUM_CONTROLLER_AND_CARD_PORTS;

static int16_t GetState(u32 pad, unsigned device, unsigned index, unsigned id);
static bool IsPressed(u32 pad, unsigned device, unsigned id);
static float GetAxis(u32 pad, unsigned index, unsigned id);
static void UpdateJoypad(u32 pad, Controller* controller);
static void UpdateAnalogSticks(u32 pad, Controller* controller);
static void UpdateNeGcon(u32 pad, Controller* controller);
static void UpdateMouse(u32 pad, Controller* controller);

namespace
{
// One choice in the frontend's device list: the id goes out in RegisterControllers, comes back
// through SetPortDevice and is matched in ApplyPortDevices to find the controller type.
struct DeviceType
{
  const char* description;
  unsigned id;
  ControllerType type;
};

// The ids must stay distinct, because the lookup takes the first match. RETRO_DEVICE_SUBCLASS puts
// the subclass plus one above the low byte: subclass 0 of the joypad (1) is 0x101, so it does not
// collide with the plain joypad used for the DualShock.
constexpr std::array<DeviceType, 7> s_device_types = {{
    {"DualShock", RETRO_DEVICE_JOYPAD, ControllerType::AnalogController},
    {"Digital Controller", RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_JOYPAD, 0), ControllerType::DigitalController},
    {"NeGcon", RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 2), ControllerType::NeGcon},
    {"GunCon", RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_LIGHTGUN, 0), ControllerType::GunCon},
    {"Justifier", RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_LIGHTGUN, 1), ControllerType::Justifier},
    {"PlayStation Mouse", RETRO_DEVICE_MOUSE, ControllerType::PlayStationMouse},
    {"None", RETRO_DEVICE_NONE, ControllerType::None},
}};

// Pairs a libretro joypad id with the bind index of the emulated controller; the index only has
// meaning for the controller type whose table it stands in.
struct JoypadButton
{
  unsigned id;
  u32 bind;
};

// Libretro's B is the bottom face button: B -> Cross, A -> Circle, Y -> Square, X -> Triangle.
constexpr std::array<JoypadButton, 16> s_joypad_buttons = {{
    {RETRO_DEVICE_ID_JOYPAD_B, 14},
    {RETRO_DEVICE_ID_JOYPAD_A, 13},
    {RETRO_DEVICE_ID_JOYPAD_Y, 15},
    {RETRO_DEVICE_ID_JOYPAD_X, 12},
    {RETRO_DEVICE_ID_JOYPAD_SELECT, 0},
    {RETRO_DEVICE_ID_JOYPAD_START, 3},
    {RETRO_DEVICE_ID_JOYPAD_UP, 4},
    {RETRO_DEVICE_ID_JOYPAD_DOWN, 6},
    {RETRO_DEVICE_ID_JOYPAD_LEFT, 7},
    {RETRO_DEVICE_ID_JOYPAD_RIGHT, 5},
    {RETRO_DEVICE_ID_JOYPAD_L, 10},
    {RETRO_DEVICE_ID_JOYPAD_R, 11},
    {RETRO_DEVICE_ID_JOYPAD_L2, 8},
    {RETRO_DEVICE_ID_JOYPAD_R2, 9},
    {RETRO_DEVICE_ID_JOYPAD_L3, 1},
    {RETRO_DEVICE_ID_JOYPAD_R3, 2},
}};

// The part of a retro_input_descriptor that is the same for all users; RegisterControllers adds
// the user number.
struct Descriptor
{
  unsigned device;
  unsigned index;
  unsigned id;
  const char* text;
};

// The labels follow the DualShock layout and are sent alike for all users, whatever device is
// selected. Face button labels must agree with s_joypad_buttons: B is labelled Cross there and
// here.
constexpr std::array<Descriptor, 20> s_descriptors = {{
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "D-Pad Left"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "D-Pad Up"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "D-Pad Down"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "D-Pad Right"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "Cross"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "Circle"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_X, "Triangle"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_Y, "Square"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L, "L1"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R, "R1"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L2, "L2"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R2, "R2"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L3, "L3"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R3, "R3"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Select"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_START, "Start"},
    {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, "Left Stick X"},
    {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y, "Left Stick Y"},
    {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X, "Right Stick X"},
    {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, "Right Stick Y"},
}};
} // namespace

// Both input callbacks may be null: Update then skips the poll, and GetState reports everything as
// released and centred.
static retro_input_poll_t s_input_poll = nullptr;
static retro_input_state_t s_input_state = nullptr;
static retro_set_led_state_t s_set_led_state = nullptr;
// Raw device ids as the frontend gave them, indexed by pad. They are kept unchecked;
// ApplyPortDevices decides what an unknown id means.
static std::array<u32, NUM_USERS> s_port_devices = {RETRO_DEVICE_JOYPAD, RETRO_DEVICE_JOYPAD, RETRO_DEVICE_JOYPAD,
                                                    RETRO_DEVICE_JOYPAD, RETRO_DEVICE_JOYPAD, RETRO_DEVICE_JOYPAD,
                                                    RETRO_DEVICE_JOYPAD, RETRO_DEVICE_JOYPAD};
static bool s_show_crosshairs = true;
// Joypad ids that must be held together to press the Analog button; empty means the combo is
// disabled.
static std::vector<u32> s_analog_button_combo;
// The LED state last sent for each pad, so the frontend is called only when it changes.
static std::array<u8, NUM_USERS> s_analog_leds_lit{};
static std::array<bool, NUM_USERS> s_analog_button_held{};
// Rebuilt by each Update, with an entry for each gun that points at the screen.
static std::vector<Crosshair> s_crosshairs;
} // namespace LibretroInput

void LibretroInput::SetPollCallback(retro_input_poll_t cb)
{
  s_input_poll = cb;
}

void LibretroInput::SetStateCallback(retro_input_state_t cb)
{
  s_input_state = cb;
}

void LibretroInput::RegisterControllers()
{
  const retro_environment_t env = LibretroHost::GetEnvironment();
  if (!env)
    return;

  // Zeroed first, so the function pointer stays null unless the frontend fills it in; a refused
  // call or a null pointer both leave LED reporting off.
  retro_led_interface led = {};
  s_set_led_state = (env(RETRO_ENVIRONMENT_GET_LED_INTERFACE, &led) && led.set_led_state) ? led.set_led_state : nullptr;

  std::array<retro_controller_description, s_device_types.size()> types;
  for (size_t i = 0; i < s_device_types.size(); i++)
    types[i] = {s_device_types[i].description, s_device_types[i].id};

  // All ports share the one type list. The extra last element stays zeroed and ends the array for
  // the frontend, which gets no count.
  std::array<retro_controller_info, NUM_USERS + 1> ports = {};
  for (u32 i = 0; i < NUM_USERS; i++)
    ports[i] = {types.data(), static_cast<unsigned>(types.size())};
  env(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, ports.data());

  std::vector<retro_input_descriptor> descriptors;
  // One entry per label and user plus the terminator: with 8 users, 20 * 8 + 1 = 161.
  descriptors.reserve(NUM_USERS * s_descriptors.size() + 1);
  for (u32 user = 0; user < NUM_USERS; user++)
  {
    for (const Descriptor& d : s_descriptors)
      descriptors.push_back({user, d.device, d.index, d.id, d.text});
  }
  // The entry with a null description marks the end of the list.
  descriptors.push_back({});
  env(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, descriptors.data());
}

// Only records the choice; returns false and changes nothing when the port is out of range.
bool LibretroInput::SetPortDevice(unsigned port, unsigned device)
{
  if (port >= NUM_USERS)
    return false;
  s_port_devices[port] = device;
  return true;
}

void LibretroInput::ApplyPortDevices(SettingsInterface& si)
{
  // Set back to the default before the read, so a value from an earlier call does not carry over.
  s_show_crosshairs = true;
  si.GetBoolValue("Libretro", "Crosshair", &s_show_crosshairs);

  // The devices may change: no gun keeps the aim of the one before it.
  InputManager::ClearPadPointerPositions();

  std::string analog_button = "Disabled";
  si.GetStringValue("Libretro", "AnalogButton", &analog_button);
  if (analog_button == "SelectL1R1")
    s_analog_button_combo = {RETRO_DEVICE_ID_JOYPAD_SELECT, RETRO_DEVICE_ID_JOYPAD_L, RETRO_DEVICE_ID_JOYPAD_R};
  else if (analog_button == "L3R3")
    s_analog_button_combo = {RETRO_DEVICE_ID_JOYPAD_L3, RETRO_DEVICE_ID_JOYPAD_R3};
  else
    s_analog_button_combo.clear();

  std::string multitap_name;
  si.GetStringValue("ControllerPorts", "MultitapMode", &multitap_name);
  // A name that does not parse counts as no multitap, which leaves only slot 0 of each port
  // usable.
  const MultitapMode multitap = Settings::ParseMultitapModeName(multitap_name.c_str()).value_or(MultitapMode::Disabled);

  for (u32 pad = 0; pad < NUM_USERS; pad++)
  {
    const auto [port, slot] = Controller::ConvertPadToPortAndSlot(pad);
    // Each console port has its own multitap. With Port2Only, slot 1 of port 0 gets None, while
    // slot 1 of port 1 gets the device chosen for that pad.
    const bool multitap_on = (port == 0) ? (multitap == MultitapMode::Port1Only || multitap == MultitapMode::BothPorts)
                                         : (multitap == MultitapMode::Port2Only || multitap == MultitapMode::BothPorts);
    ControllerType type = ControllerType::None;
    if (slot == 0 || multitap_on)
    {
      // An id missing from the table falls back to the analog controller; a plain
      // RETRO_DEVICE_ANALOG, for instance, matches no entry and ends up here.
      type = ControllerType::AnalogController;
      for (const DeviceType& dt : s_device_types)
      {
        if (dt.id == s_port_devices[pad])
        {
          type = dt.type;
          break;
        }
      }
    }

    const Controller::ControllerInfo* info = Controller::GetControllerInfo(type);
    // Written for pads without a controller too, so that a type set earlier in this layer does not
    // remain.
    si.SetStringValue(Controller::GetSettingsSection(pad).c_str(), "Type", info ? info->name : "None");
  }
}

// The span views the live vector, so it must not be kept across a call to Update, which clears and
// refills it.
std::span<const LibretroInput::Crosshair> LibretroInput::GetCrosshairs()
{
  return s_crosshairs;
}

int16_t LibretroInput::GetState(u32 pad, unsigned device, unsigned index, unsigned id)
{
  return s_input_state ? s_input_state(pad, device, index, id) : 0;
}

bool LibretroInput::IsPressed(u32 pad, unsigned device, unsigned id)
{
  return GetState(pad, device, 0, id) != 0;
}

// Scales the signed 16-bit value so that 32767 becomes 1.0 and 0 stays 0. The lowest value,
// -32768, lands a hair below -1.0.
float LibretroInput::GetAxis(u32 pad, unsigned index, unsigned id)
{
  return static_cast<float>(GetState(pad, RETRO_DEVICE_ANALOG, index, id)) / 32767.0f;
}

void LibretroInput::Update()
{
  // The poll comes before any state is read, since libretro refreshes its input state there.
  if (s_input_poll)
    s_input_poll();
  s_crosshairs.clear();

  for (u32 pad = 0; pad < NUM_USERS; pad++)
  {
    Controller* controller = Pad::GetController(pad);

    // Done before the null check below, so a pad whose controller is gone counts as unlit and its
    // LED is turned off.
    const u8 lit = (controller && controller->InAnalogMode()) ? 1 : 0;
    if (s_set_led_state && lit != s_analog_leds_lit[pad])
    {
      s_analog_leds_lit[pad] = lit;
      s_set_led_state(static_cast<int>(pad), lit);
    }

    if (!controller)
      continue;

    switch (controller->GetType())
    {
    case ControllerType::GunCon:
    {
      // Libretro light gun id and bind index; the trigger and the off-screen shot are handled in
      // UpdateLightGun for both gun types.
      static constexpr std::array<std::pair<u32, u32>, 2> buttons = {
          {{RETRO_DEVICE_ID_LIGHTGUN_AUX_A, 1}, {RETRO_DEVICE_ID_LIGHTGUN_AUX_B, 2}}};
      UpdateLightGun(pad, controller, buttons);
    }
    break;

    case ControllerType::Justifier:
    {
      // Same bind indices as the GunCon, but fed from Start and Aux A.
      static constexpr std::array<std::pair<u32, u32>, 2> buttons = {
          {{RETRO_DEVICE_ID_LIGHTGUN_START, 1}, {RETRO_DEVICE_ID_LIGHTGUN_AUX_A, 2}}};
      UpdateLightGun(pad, controller, buttons);
    }
    break;

    case ControllerType::PlayStationMouse:
      UpdateMouse(pad, controller);
      break;

    case ControllerType::NeGcon:
      UpdateNeGcon(pad, controller);
      break;

    // Types without a case of their own are driven as a plain joypad; only the analog controller
    // also has the stick binds.
    default:
    {
      UpdateJoypad(pad, controller);
      if (controller->GetType() == ControllerType::AnalogController)
        UpdateAnalogSticks(pad, controller);
    }
    break;
    }
  }
}

// Sends released buttons as 0.0 as well, because a bind that is not written would keep its last
// value.
void LibretroInput::UpdateJoypad(u32 pad, Controller* controller)
{
  for (const JoypadButton& b : s_joypad_buttons)
    controller->SetBindState(b.bind, IsPressed(pad, RETRO_DEVICE_JOYPAD, b.id) ? 1.0f : 0.0f);
}

void LibretroInput::UpdateAnalogSticks(u32 pad, Controller* controller)
{
  // The Analog button toggles on each press it gets, so only the press is sent.
  bool complete = !s_analog_button_combo.empty();
  // The combo only watches these buttons; UpdateJoypad has already passed them on as ordinary
  // presses.
  for (const u32 id : s_analog_button_combo)
    complete = complete && IsPressed(pad, RETRO_DEVICE_JOYPAD, id);
  // Compared with the previous Update: holding L3 and R3 for three updates sends one press, on the
  // first. Letting go of either button arms the combo again.
  if (complete && !s_analog_button_held[pad])
    controller->SetBindState(16, 1.0f);
  s_analog_button_held[pad] = complete;

  // Half axes in the controller's bind order: LLeft 17, LRight 18, LDown 19, LUp 20, then the right stick.
  const float lx = GetAxis(pad, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X);
  // Each axis is split into two binds that are both written, so the opposite side drops to zero
  // when the stick crosses the centre. An lx of -0.5 gives bind 17 a value of 0.5 and bind 18 a
  // value of 0.
  controller->SetBindState(17, std::max(0.0f, -lx));
  controller->SetBindState(18, std::max(0.0f, lx));
  const float ly = GetAxis(pad, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y);
  // Libretro's Y axis grows downwards, so the negative half is up (20) and the positive half is
  // down (19).
  controller->SetBindState(20, std::max(0.0f, -ly));
  controller->SetBindState(19, std::max(0.0f, ly));
  const float rx = GetAxis(pad, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X);
  controller->SetBindState(21, std::max(0.0f, -rx));
  controller->SetBindState(22, std::max(0.0f, rx));
  const float ry = GetAxis(pad, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y);
  controller->SetBindState(24, std::max(0.0f, -ry));
  controller->SetBindState(23, std::max(0.0f, ry));
}

void LibretroInput::UpdateNeGcon(u32 pad, Controller* controller)
{
  // Start, the D-pad and the buttons that are only on or off; the pressure-sensitive ones follow
  // below as binds 10 to 12.
  static constexpr std::array<JoypadButton, 8> buttons = {{
      {RETRO_DEVICE_ID_JOYPAD_START, 0},
      {RETRO_DEVICE_ID_JOYPAD_UP, 1},
      {RETRO_DEVICE_ID_JOYPAD_DOWN, 3},
      {RETRO_DEVICE_ID_JOYPAD_LEFT, 4},
      {RETRO_DEVICE_ID_JOYPAD_RIGHT, 2},
      {RETRO_DEVICE_ID_JOYPAD_R, 5},
      {RETRO_DEVICE_ID_JOYPAD_A, 7},
      {RETRO_DEVICE_ID_JOYPAD_X, 6},
  }};
  for (const JoypadButton& b : buttons)
    controller->SetBindState(b.bind, IsPressed(pad, RETRO_DEVICE_JOYPAD, b.id) ? 1.0f : 0.0f);

  // The left stick's X axis stands in for the twist of the controller, split into a left and a
  // right half as for the analog sticks.
  const float steering = GetAxis(pad, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X);
  controller->SetBindState(8, std::max(0.0f, -steering));
  controller->SetBindState(9, std::max(0.0f, steering));

  // A button's value is the larger of its digital state and its analog pressure.
  const auto value = [pad](unsigned id)
  {
    const float digital = IsPressed(pad, RETRO_DEVICE_JOYPAD, id) ? 1.0f : 0.0f;
    const float analog = GetAxis(pad, RETRO_DEVICE_INDEX_ANALOG_BUTTON, id);
    return std::clamp(std::max(digital, analog), 0.0f, 1.0f);
  };
  // Two buttons feed one bind and the stronger wins: R2 at 0.25 with B at 0.5 gives 0.5.
  controller->SetBindState(10, std::max(value(RETRO_DEVICE_ID_JOYPAD_R2), value(RETRO_DEVICE_ID_JOYPAD_B)));
  controller->SetBindState(11, std::max(value(RETRO_DEVICE_ID_JOYPAD_L2), value(RETRO_DEVICE_ID_JOYPAD_Y)));
  controller->SetBindState(12, value(RETRO_DEVICE_ID_JOYPAD_L));
}

void LibretroInput::UpdateMouse(u32 pad, Controller* controller)
{
  controller->SetBindState(0, IsPressed(pad, RETRO_DEVICE_MOUSE, RETRO_DEVICE_ID_MOUSE_LEFT) ? 1.0f : 0.0f);
  controller->SetBindState(1, IsPressed(pad, RETRO_DEVICE_MOUSE, RETRO_DEVICE_ID_MOUSE_RIGHT) ? 1.0f : 0.0f);
  // Movement is passed as raw relative counts, not scaled to 0..1: a move of 12 to the left
  // arrives as -12.0.
  controller->SetBindState(2, static_cast<float>(GetState(pad, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X)));
  controller->SetBindState(3, static_cast<float>(GetState(pad, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_Y)));
}

// Shared by both gun types; the caller supplies the pairs for binds 1 and 2, while 0 (trigger) and
// 3 (off-screen shot) are fixed here.
void LibretroInput::UpdateLightGun(u32 pad, Controller* controller, std::span<const std::pair<u32, u32>> buttons)
{
  const bool offscreen = IsPressed(pad, RETRO_DEVICE_LIGHTGUN, RETRO_DEVICE_ID_LIGHTGUN_IS_OFFSCREEN);
  // A position of -1, -1 stands for no aim; it stays in place when the gun points off screen or
  // there is no GPU to convert the coordinates.
  float window_x = -1.0f, window_y = -1.0f;
  if (!offscreen && g_gpu)
  {
    // Maps -32767..32767 to a fraction of the picture: -32767 gives 0, 0 gives 0.5 and 32767 gives
    // 1.
    const float nx =
        (static_cast<float>(GetState(pad, RETRO_DEVICE_LIGHTGUN, 0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X)) + 32767.0f) /
        65534.0f;
    const float ny =
        (static_cast<float>(GetState(pad, RETRO_DEVICE_LIGHTGUN, 0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_Y)) + 32767.0f) /
        65534.0f;
    g_gpu->ConvertPictureCoordinatesToScreenCoordinates(nx, ny, &window_x, &window_y);
    // The crosshair keeps the picture fractions, not the converted window position that the
    // pointers get.
    if (s_show_crosshairs)
      s_crosshairs.push_back({pad, nx, ny});
  }

  // Pointer 0 is the host pointer; each gun aims with its own pad's position, so that two guns aim apart.
  InputManager::UpdatePointerAbsolutePosition(0, window_x, window_y);
  InputManager::UpdatePadPointerPosition(pad, window_x, window_y);

  const bool trigger = IsPressed(pad, RETRO_DEVICE_LIGHTGUN, RETRO_DEVICE_ID_LIGHTGUN_TRIGGER);
  const bool reload = IsPressed(pad, RETRO_DEVICE_LIGHTGUN, RETRO_DEVICE_ID_LIGHTGUN_RELOAD);
  // A trigger pull goes to just one bind: 0 when aimed at the screen, 3 when aimed off it. Reload
  // presses bind 3 wherever the gun points, so a player can reload without aiming away.
  controller->SetBindState(0, (!offscreen && trigger) ? 1.0f : 0.0f);
  controller->SetBindState(3, (reload || (trigger && offscreen)) ? 1.0f : 0.0f);

  for (const auto& [id, bind] : buttons)
    controller->SetBindState(bind, IsPressed(pad, RETRO_DEVICE_LIGHTGUN, id) ? 1.0f : 0.0f);
}
