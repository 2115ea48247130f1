/*
 * Passes controller vibration from the input manager to the frontend's rumble interface.
 * Initialize creates the source only when the frontend offers that interface, and AddBindings then
 * ties two motors of each pad to it. From there the input manager calls UpdateMotorState, which
 * scales the strength and calls the frontend. Without a source, AddBindings does nothing.
 */
#include "libretro/libretro_rumble.h"

#include "util/input/input_manager.h"
#include "util/input/input_source.h"

#include "core/types.h"

#include "libretro/libretro_host.h"

#include <memory>

namespace LibretroRumble
{
namespace
{
// Passes each motor strength to the frontend's rumble interface.
class RumbleSource final : public InputSource
{
public:
  explicit RumbleSource(retro_set_rumble_state_t set_state) : m_set_state(set_state) {}

  // The source only sends output, so the overrides for settings, devices, key names and polling
  // have nothing to do or to report.
  bool Initialize(SettingsInterface&, std::unique_lock<std::mutex>&) override { return true; }
  void UpdateSettings(SettingsInterface&, std::unique_lock<std::mutex>&) override {}
  bool ReloadDevices() override { return false; }
  void Shutdown() override {}
  void PollEvents() override {}
  std::optional<InputBindingKey> ParseKeyString(std::string_view, std::string_view) override { return std::nullopt; }
  TinyString ConvertKeyToString(InputBindingKey) override { return {}; }
  TinyString ConvertKeyToIcon(InputBindingKey) override { return {}; }
  std::vector<std::pair<std::string, std::string>> EnumerateDevices() override { return {}; }
  std::vector<InputBindingKey> EnumerateMotors() override { return {}; }
  bool GetGenericBindingMapping(std::string_view, GenericInputBindingMapping*) override { return false; }

  // Motor 0 (large) drives the strong effect, motor 1 (small) the weak one.
  void UpdateMotorState(InputBindingKey key, float intensity) override
  {
    // The key carries what AddBindings put into it: the motor number as its code and the pad as
    // its device index, which is passed on as the frontend's port.
    const retro_rumble_effect effect = (key.code != 0) ? RETRO_RUMBLE_WEAK : RETRO_RUMBLE_STRONG;
    m_set_state(key.device_index, effect, GetStrength(intensity));
  }
  using InputSource::UpdateMotorState;

private:
  retro_set_rumble_state_t m_set_state;
};
} // namespace

static std::unique_ptr<RumbleSource> s_source;
} // namespace LibretroRumble

u16 LibretroRumble::GetStrength(float intensity)
{
  if (intensity > 1.0f)
    return 65535;
  // Written as a negation so that NaN, which fails both comparisons, also gives 0 and never
  // reaches the cast. In between the value is truncated: 0.5 gives 32767.
  if (!(intensity > 0.0f))
    return 0;
  return static_cast<u16>(intensity * 65535.0f);
}

void LibretroRumble::Initialize()
{
  const retro_environment_t env = LibretroHost::GetEnvironment();
  retro_rumble_interface rumble = {};
  // A frontend may accept the request and still leave the function null, so both are checked
  // before a source exists.
  if (!env || !env(RETRO_ENVIRONMENT_GET_RUMBLE_INTERFACE, &rumble) || !rumble.set_rumble_state)
    return;

  s_source = std::make_unique<RumbleSource>(rumble.set_rumble_state);
}

void LibretroRumble::Shutdown()
{
  // The input manager keeps pointers to the source in its vibration bindings until its next rebuild.
  if (s_source)
    InputManager::RemoveVibrationBindings(s_source.get());
  // Must follow the removal above, or the bindings would point to a destroyed source.
  s_source.reset();
}

void LibretroRumble::AddBindings()
{
  if (!s_source)
    return;

  for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS; pad++)
  {
    // Both keys differ only in the motor number, 0 or 1, from which UpdateMotorState chooses the
    // effect.
    const InputBindingKey large = InputSource::MakeGenericControllerMotorKey(InputSourceType::Keyboard, pad, 0);
    const InputBindingKey small = InputSource::MakeGenericControllerMotorKey(InputSourceType::Keyboard, pad, 1);
    InputManager::AddVibrationBinding(pad, &large, s_source.get(), &small, s_source.get());
  }
}
