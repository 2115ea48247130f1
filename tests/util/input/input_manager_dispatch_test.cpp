/*
 * Follows input events from the moment they are reported to the handlers, controllers, motors and
 * LEDs they reach. A test stores settings or adds bindings directly, then sends events through
 * InvokeEvents() or records pointer movement that PollSources() delivers later. Test seams stand
 * in for the clock, the running system, the UI and netplay, while recording doubles collect what
 * reaches a pad or an input source. Settings take effect through Reload(), which replaces the
 * whole binding map, so handlers added by hand must be added after it. The binding map, hook,
 * source and seams are global, so the fixture clears them around each test.
 */
#include "common/memory_settings_interface.h"

#include "util/input/input_manager.h"
#include "util/input/input_source.h"
#include "util/seams/input_seams.h"

#include "core/system/settings.h"

#include "support/input_doubles.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// An unparsable name records a failure and yields a default key, so that the test does not read an
// empty optional.
InputBindingKey Key(const char* text)
{
  const std::optional<InputBindingKey> key = InputManager::ParseInputBindingKey(text);
  EXPECT_TRUE(key.has_value()) << text;
  return key.value_or(InputBindingKey{});
}

// The first number is the pointer, the second the button: 0 is what "Pointer-0/LeftButton"
// resolves to, and 1 the right button.
const InputBindingKey LEFT = InputManager::MakePointerButtonKey(0, 0);
const InputBindingKey RIGHT = InputManager::MakePointerButtonKey(0, 1);
const InputBindingKey POINTER_X = InputManager::MakePointerAxisKey(0, InputPointerAxis::X);

// Shared start and end state for the dispatch tests; m_si feeds Reload(), and m_pad records what a
// controller would receive.
class InputDispatch : public ::testing::Test
{
protected:
  void SetUp() override
  {
    InputSeams::Reset();
    g_settings.controller_types.fill(ControllerType::None);
    Reload();
  }

  // The test body's locals are gone by now, and many handlers captured them by reference, so the
  // hook and bindings are dropped before anything can call them. The source goes last because
  // vibration bindings were given raw pointers to it.
  void TearDown() override
  {
    InputManager::RemoveHook();
    g_settings.controller_types.fill(ControllerType::None);
    Reload();
    InputSeams::Reset();
    InputManager::Internal::SetInputSource(InputSourceType::SDL, nullptr);
  }

  // Empties the map (and fills it from the test's settings).
  void Reload() { InputManager::ReloadBindings(m_si, m_si, m_si); }

  // Runs the system with a controller in pad 0.
  void Run(bool running = true)
  {
    // Running and valid are separate: Run(false) describes a booted but paused system.
    InputSeams::system_running = running;
    InputSeams::system_valid = true;
    std::array<Controller*, 8> pads{};
    pads[0] = &m_pad;
    InputSeams::controllers = pads;
  }

  // The input manager owns the source. The returned pointer is good until the SDL slot is set
  // again, which TearDown() does.
  RecordingInputSource* InstallSource()
  {
    auto source = std::make_unique<RecordingInputSource>();
    RecordingInputSource* ret = source.get();
    InputManager::Internal::SetInputSource(InputSourceType::SDL, std::move(source));
    return ret;
  }

  MemorySettingsInterface m_si;
  RecordingController m_pad;
};
} // namespace

TEST_F(InputDispatch, ChordFiresWhenItsLastKeyGoesDown)
{
  std::vector<s32> calls;
  InputManager::AddBinding("Pointer-0/LeftButton & Pointer-0/RightButton",
                           InputButtonHandler([&calls](s32 v) { calls.push_back(v); }));

  // The event counts as handled because a binding contains the key, although the chord is
  // incomplete and the handler is not called.
  EXPECT_TRUE(InputManager::InvokeEvents(LEFT, 1.0f));
  EXPECT_TRUE(calls.empty());
  InputManager::InvokeEvents(RIGHT, 1.0f);
  EXPECT_EQ(calls, std::vector<s32>({1}));
  // The first key released from a complete chord sends a single 0. Releasing the second changes
  // nothing, since the chord is already broken.
  InputManager::InvokeEvents(LEFT, 0.0f);
  EXPECT_EQ(calls, std::vector<s32>({1, 0}));
  InputManager::InvokeEvents(RIGHT, 0.0f);
  EXPECT_EQ(calls, std::vector<s32>({1, 0}));

  // Right first, then left: the same.
  InputManager::InvokeEvents(RIGHT, 1.0f);
  InputManager::InvokeEvents(LEFT, 1.0f);
  InputManager::InvokeEvents(RIGHT, 0.0f);
  EXPECT_EQ(calls, std::vector<s32>({1, 0, 1, 0}));

  // A key that appears in no binding is reported as unhandled.
  EXPECT_FALSE(InputManager::InvokeEvents(InputManager::MakePointerButtonKey(0, 2), 1.0f));
}

TEST_F(InputDispatch, LongerChordOvertakesTheSingleKey)
{
  std::vector<s32> chord, single;
  InputManager::AddBinding("Pointer-0/RightButton", InputButtonHandler([&single](s32 v) { single.push_back(v); }));
  InputManager::AddBinding("Pointer-0/LeftButton & Pointer-0/RightButton",
                           InputButtonHandler([&chord](s32 v) { chord.push_back(v); }));

  InputManager::InvokeEvents(LEFT, 1.0f);
  InputManager::InvokeEvents(RIGHT, 1.0f);
  EXPECT_EQ(chord, std::vector<s32>({1}));
  // Two outcomes are accepted: the single binding is not called at all, or it is pressed with 1
  // and then cancelled with -1. Which one happens depends on the order in which the bindings are
  // visited.
  EXPECT_TRUE(single.empty() || single == std::vector<s32>({1, -1})) << single.size();
  const std::vector<s32> single_before = single;

  InputManager::InvokeEvents(RIGHT, 0.0f);
  EXPECT_EQ(chord, std::vector<s32>({1, 0}));
  // Once overtaken, the single binding must not receive the release either; a 0 here would end a
  // press that it no longer holds.
  EXPECT_EQ(single, single_before);

  // Alone, the single key still works.
  InputManager::InvokeEvents(LEFT, 0.0f);
  // LEFT was released first, so the chord cannot complete and RIGHT goes to its own binding again.
  InputManager::InvokeEvents(RIGHT, 1.0f);
  EXPECT_EQ(single.back(), 1);
}

TEST_F(InputDispatch, RejectedChordsAddNothing)
{
  // A chord holds up to four keys; the first row has five. The second row begins with a valid key,
  // so the failure occurs partway through the chord.
  static constexpr struct
  {
    const char* chord;
    const char* error;
  } cases[] = {
      {"Pointer-0/Button0 & Pointer-0/Button1 & Pointer-0/Button2 & Pointer-0/Button3 & Pointer-0/Button4",
       "Too many chord parts, max is 4 (Pointer-0/Button0 & Pointer-0/Button1 & Pointer-0/Button2 & "
       "Pointer-0/Button3 & Pointer-0/Button4)"},
      {"Pointer-0/Button0 & Pointer-0/Nope", "Invalid binding: 'Pointer-0/Button0 & Pointer-0/Nope'"},
  };
  for (const auto& c : cases)
  {
    ScopedLogRecorder log;
    bool called = false;
    InputManager::AddBinding(c.chord, InputButtonHandler([&called](s32) { called = true; }));
    const std::optional<ScopedLogRecorder::Message> msg = log.Find(c.error);
    ASSERT_TRUE(msg.has_value()) << c.chord;
    EXPECT_EQ(msg->level, LOGLEVEL_ERROR);
    EXPECT_EQ(msg->channel, "InputManager");
    EXPECT_EQ(msg->function, "AddBinding");
    // Button 0 is the first part of both chords, so this would return true if a rejected chord had
    // left any of its parts in the map.
    EXPECT_FALSE(InputManager::InvokeEvents(InputManager::MakePointerButtonKey(0, 0), 1.0f)) << c.chord;
    EXPECT_FALSE(called);
  }
}

TEST_F(InputDispatch, AxisValuesPassedByMode)
{
  // The Test-0 names below are parsed by this source, so it has to be registered before the
  // bindings are added.
  InstallSource();
  std::vector<float> negative, full, inverted;
  InputManager::AddBinding("Pointer-0/X-", InputAxisHandler([&negative](float v) { negative.push_back(v); }));
  InputManager::AddBinding("Test-0/FullAxis1", InputAxisHandler([&full](float v) { full.push_back(v); }));
  InputManager::AddBinding("Test-0/~FullAxis2", InputAxisHandler([&inverted](float v) { inverted.push_back(v); }));

  InputManager::InvokeEvents(POINTER_X, -0.5f);
  InputManager::InvokeEvents(POINTER_X, 0.3f);
  // "X-" passes the negative half of the axis as a positive amount: -0.5 becomes 0.5, and the
  // positive 0.3 becomes 0.
  EXPECT_EQ(negative, std::vector<float>({0.5f, 0.0f}));

  const InputBindingKey axis1 = InputSource::MakeGenericControllerAxisKey(InputSourceType::SDL, 0, 1);
  const InputBindingKey axis2 = InputSource::MakeGenericControllerAxisKey(InputSourceType::SDL, 0, 2);
  for (const float v : {0.0f, 1.0f})
  {
    InputManager::InvokeEvents(axis1, v);
    InputManager::InvokeEvents(axis2, v);
  }
  // A full axis maps -1..1 onto 0..1 as (v + 1) / 2, so 0 gives 0.5 and 1 gives 1. The inverted
  // axis is one minus that: 0.5 and then 0.
  EXPECT_EQ(full, std::vector<float>({0.5f, 1.0f}));
  EXPECT_EQ(inverted, std::vector<float>({0.5f, 0.0f}));
}

TEST_F(InputDispatch, HookThatRemovesItselfAndStops)
{
  u32 hook_events = 0, binding_events = 0;
  InputManager::AddBinding("Pointer-0/LeftButton", InputButtonHandler([&binding_events](s32) { binding_events++; }));
  // The hook asks to be removed from within its own callback, so it has to stay alive until that
  // call returns.
  InputManager::SetHook(
      [&hook_events](InputBindingKey, float)
      {
        hook_events++;
        return InputInterceptHook::CallbackResult::RemoveAndStop;
      });
  EXPECT_TRUE(InputManager::HasHook());

  // The hook consumed the press, so it is reported as handled while the binding sees nothing.
  EXPECT_TRUE(InputManager::InvokeEvents(LEFT, 1.0f));
  EXPECT_EQ(hook_events, 1u);
  EXPECT_EQ(binding_events, 0u);
  EXPECT_FALSE(InputManager::HasHook());

  // The release does not reach the binding, because it was never pressed. The next press is the
  // one event it counts.
  InputManager::InvokeEvents(LEFT, 0.0f);
  InputManager::InvokeEvents(LEFT, 1.0f);
  EXPECT_EQ(hook_events, 1u);
  EXPECT_EQ(binding_events, 1u);
}

TEST_F(InputDispatch, HandlerThatReloadsTheBindings)
{
  // The reloading handler and a second binding on the same key: the walk must survive the map being replaced.
  std::vector<s32> old_calls, new_calls;
  // Acts on the press alone; without the check, a release or a cancel would rebuild the map a
  // second time.
  const auto reload = [this, &new_calls](s32 v)
  {
    if (v != 1)
      return;
    Reload();
    InputManager::AddBinding("Pointer-0/LeftButton",
                             InputButtonHandler([&new_calls](s32 n) { new_calls.push_back(n); }));
  };
  InputManager::AddBinding("Pointer-0/LeftButton", InputButtonHandler(reload));
  InputManager::AddBinding("Pointer-0/LeftButton", InputButtonHandler([&old_calls](s32 v) { old_calls.push_back(v); }));
  InputManager::AddBinding("Pointer-0/LeftButton & Pointer-0/RightButton", InputButtonHandler(reload));

  // With RIGHT already down, pressing LEFT triggers the single bindings and completes the chord in
  // one event, so several handlers compete while the map is being replaced.
  InputManager::InvokeEvents(RIGHT, 1.0f);
  InputManager::InvokeEvents(LEFT, 1.0f);
  // Whether the second old binding still runs depends on the visiting order, so either none or one
  // call is accepted. Bindings added during the event must not receive that same event.
  EXPECT_LE(old_calls.size(), 1u);
  EXPECT_TRUE(new_calls.empty());

  InputManager::InvokeEvents(LEFT, 0.0f);
  InputManager::InvokeEvents(LEFT, 1.0f);
  // One call means that one new binding exists: each reload empties the map first, so repeated
  // reloads do not pile up copies. The release before it adds no 0, as the new binding had not
  // seen a press.
  EXPECT_EQ(new_calls, std::vector<s32>({1}));
  EXPECT_LE(old_calls.size(), 1u);
}

TEST_F(InputDispatch, PointerMovementBecomesAxisEvents)
{
  std::vector<float> values;
  InputManager::AddBinding("Pointer-0/X+", InputAxisHandler([&values](float v) { values.push_back(v); }));

  // Paused: dropped, also after resuming.
  Run(false);
  InputManager::UpdatePointerRelativeDelta(0, InputPointerAxis::X, 3.0f);
  InputManager::PollSources();
  Run(true);
  InputManager::PollSources();
  EXPECT_TRUE(values.empty());

  InputManager::UpdatePointerRelativeDelta(0, InputPointerAxis::X, 3.0f);
  InputManager::PollSources();
  InputManager::PollSources();
  InputManager::PollSources();
  // The default scale divides by 8, so a movement of 3 gives 0.375. The next poll finds no
  // movement and sends 0 once; the third sends nothing because the value has not changed.
  EXPECT_EQ(values, std::vector<float>({0.375f, 0.0f}));

  // Reported raw movement is ignored.
  InputManager::UpdatePointerRelativeDelta(0, InputPointerAxis::X, 3.0f, true);
  InputManager::PollSources();
  EXPECT_EQ(values.size(), 2u);
}

TEST_F(InputDispatch, WheelGoesToTheUIWhenItWantsTheMouse)
{
  Run();
  std::vector<float> values;
  InputManager::AddBinding("Pointer-0/WheelY+", InputAxisHandler([&values](float v) { values.push_back(v); }));

  // While the UI wants the mouse, it takes the wheel event and the binding gets nothing.
  InputSeams::ui_wants_wheel = true;
  InputManager::UpdatePointerRelativeDelta(0, InputPointerAxis::WheelY, 0.5f);
  InputManager::PollSources();
  EXPECT_EQ(InputSeams::ui_wheel_events.size(), 1u);
  EXPECT_TRUE(values.empty());

  InputSeams::ui_wants_wheel = false;
  InputManager::UpdatePointerRelativeDelta(0, InputPointerAxis::WheelY, 0.5f);
  InputManager::PollSources();
  // The UI is still told about the movement when it does not want it; the difference is that the
  // binding now receives it as well.
  EXPECT_EQ(InputSeams::ui_wheel_events.size(), 2u);
  EXPECT_EQ(values, std::vector<float>({0.5f}));
}

TEST_F(InputDispatch, MacroAutoFireAndToggle)
{
  g_settings.controller_types[0] = ControllerType::DigitalController;
  m_si.SetStringList("Pad1", "Macro1", {"Pointer-0/LeftButton"});
  m_si.SetStringValue("Pad1", "Macro1Binds", "Cross");
  // The frequency counts polls between flips, not presses per second.
  m_si.SetUIntValue("Pad1", "Macro1Frequency", 2);
  m_si.SetStringList("Pad1", "Macro2", {"Pointer-0/RightButton"});
  m_si.SetStringValue("Pad1", "Macro2Binds", "Square");
  m_si.SetBoolValue("Pad1", "Macro2Toggle", true);
  Reload();
  Run();

  using Binds = std::vector<std::pair<u32, float>>;
  InputManager::InvokeEvents(LEFT, 1.0f);
  // In this pad's numbering 14 is Cross and 15 is Square.
  EXPECT_EQ(m_pad.binds, Binds({{14, 1.0f}}));
  for (u32 i = 0; i < 4; i++)
    InputManager::PollSources();
  // Two polls flip the macro off and two more flip it on again, so four polls add the values 0 and
  // 1.
  EXPECT_EQ(m_pad.binds, Binds({{14, 1.0f}, {14, 0.0f}, {14, 1.0f}}));
  // Letting go ends with the bind at 0, whichever phase the auto-fire was in.
  InputManager::InvokeEvents(LEFT, 0.0f);
  EXPECT_EQ(m_pad.binds.back(), (std::pair<u32, float>(14, 0.0f)));

  m_pad.binds.clear();
  // A toggled macro reacts to presses alone: the first sets the bind to 1, the release does
  // nothing, and the second press sets it back to 0.
  InputManager::InvokeEvents(RIGHT, 1.0f);
  InputManager::InvokeEvents(RIGHT, 0.0f);
  EXPECT_EQ(m_pad.binds, Binds({{15, 1.0f}}));
  InputManager::InvokeEvents(RIGHT, 1.0f);
  EXPECT_EQ(m_pad.binds, Binds({{15, 1.0f}, {15, 0.0f}}));
}

TEST_F(InputDispatch, VibrationIsSentOnceAndRefreshedAfterPause)
{
  RecordingInputSource* source = InstallSource();
  const InputBindingKey large = Key("Test-0/Motor0");
  const InputBindingKey small = Key("Test-0/Motor1");
  InputManager::AddVibrationBinding(0, &large, source, &small, source);
  Run();
  // The clock is in nanoseconds, so this is one second.
  InputSeams::now = 1'000'000'000;

  InputManager::SetPadVibrationIntensity(0, 1.0f, 0.0f);
  // Repeating the same intensities sends nothing, which is why two motor updates are expected
  // below and not four.
  InputManager::SetPadVibrationIntensity(0, 1.0f, 0.0f);
  // One source: the default two-motor update sends both.
  ASSERT_EQ(source->motors.size(), 2u);
  EXPECT_EQ(source->motors[0].intensity, 1.0f);

  source->motors.clear();
  InputManager::PauseVibration();
  // The small motor was already at 0, so stopping sends an update for the large one alone.
  ASSERT_EQ(source->motors.size(), 1u);
  EXPECT_EQ(source->motors[0].intensity, 0.0f);

  // Running again: the refreshed intensity follows on the next poll.
  source->motors.clear();
  // Pausing silenced the motor but kept the wanted intensity, so polling restores 1.0 without
  // another call from the game.
  InputManager::PollSources();
  ASSERT_EQ(source->motors.size(), 1u);
  EXPECT_EQ(source->motors[0].code, 0u);
  EXPECT_EQ(source->motors[0].intensity, 1.0f);

  // And again only after 0.5 s.
  InputSeams::now = 1'400'000'000;
  InputManager::PollSources();
  EXPECT_EQ(source->motors.size(), 1u);
  InputSeams::now = 1'500'000'000;
  InputManager::PollSources();
  EXPECT_EQ(source->motors.size(), 2u);
}

TEST_F(InputDispatch, MotorsSharingAKeyGetTheLargerIntensity)
{
  RecordingInputSource* source = InstallSource();
  const InputBindingKey motor = Key("Test-0/Motor0");
  // Both motors share one key, so two separate updates would overwrite each other. A single update
  // with the larger of 0.25 and 0.75 is sent instead.
  InputManager::AddVibrationBinding(1, &motor, source, &motor, source);

  InputManager::SetPadVibrationIntensity(1, 0.25f, 0.75f);
  ASSERT_EQ(source->motors.size(), 1u);
  EXPECT_EQ(source->motors[0].intensity, 0.75f);
}

TEST_F(InputDispatch, AnalogModeLEDFansOutToEveryBinding)
{
  RecordingInputSource* source = InstallSource();
  const InputBindingKey a = Key("Test-0/Motor0");
  const InputBindingKey b = Key("Test-0/Motor1");
  const InputBindingKey c = Key("Test-0/Motor2");
  InputManager::AddVibrationBinding(0, &a, source, nullptr, nullptr);
  InputManager::AddVibrationBinding(1, &b, source, nullptr, nullptr);
  InputManager::AddVibrationBinding(1, &c, source, nullptr, nullptr);

  InputManager::SetPadAnalogModeLED(1, false);
  // Changing pad 1 also resends pad 0, each binding with the state of its own pad: pad 0 is still
  // true, and both bindings of pad 1 get false.
  EXPECT_EQ(source->leds, (std::vector<std::pair<u32, bool>>({{0, true}, {1, false}, {2, false}})));
  // Puts pad 1 back to true, the state an untouched pad has above, so that the change does not
  // carry over into later tests.
  InputManager::SetPadAnalogModeLED(1, true);
}

TEST_F(InputDispatch, PadAxisBindingsScaleAndDeadzone)
{
  g_settings.controller_types[0] = ControllerType::AnalogController;
  m_si.SetStringList("Pad1", "LLeft", {"Pointer-0/X-"});
  m_si.SetFloatValue("Pad1", "LLeftScale", 2.0f);
  m_si.SetFloatValue("Pad1", "LLeftDeadzone", 0.25f);
  Reload();
  Run();

  // The value is scaled first, then compared with the deadzone, then limited to 1. -0.2 gives 0.4
  // and passes, although 0.2 alone lies below 0.25; -0.1 gives 0.2 and becomes 0; -0.6 gives 1.2
  // and is cut to 1. Positive movement is 0 for "X-".
  static constexpr struct
  {
    float x;
    float bind;
  } cases[] = {{-0.2f, 0.4f}, {-0.1f, 0.0f}, {-0.6f, 1.0f}, {0.5f, 0.0f}};
  for (const auto& c : cases)
  {
    m_pad.binds.clear();
    InputManager::InvokeEvents(POINTER_X, c.x);
    // Even a value inside the deadzone is sent, as 0, so that the pad lets go of the direction.
    ASSERT_EQ(m_pad.binds.size(), 1u) << c.x;
    EXPECT_EQ(m_pad.binds[0].first, 17u);
    EXPECT_FLOAT_EQ(m_pad.binds[0].second, c.bind) << c.x;
  }

  // While netplay runs the values go to the session instead.
  InputSeams::netplay_active = true;
  m_pad.binds.clear();
  InputManager::InvokeEvents(POINTER_X, -0.6f);
  EXPECT_TRUE(m_pad.binds.empty());
  ASSERT_EQ(InputSeams::netplay_inputs.size(), 1u);
  // The entry holds pad, bind and value; the value has already been scaled and limited when the
  // session gets it.
  EXPECT_EQ(InputSeams::netplay_inputs[0], (std::tuple<u32, u32, float>(0, 17, 1.0f)));

  // Without a booted game nothing is set.
  InputSeams::netplay_active.reset();
  InputSeams::system_valid = false;
  InputManager::InvokeEvents(POINTER_X, -0.6f);
  EXPECT_TRUE(m_pad.binds.empty());
}

TEST_F(InputDispatch, VibrationBindingsFollowTheControllersMotors)
{
  RecordingInputSource* source = InstallSource();
  static constexpr struct
  {
    ControllerType type;
    bool vibrates;
  } cases[] = {{ControllerType::DigitalController, false}, {ControllerType::AnalogController, true}};
  // The same motor keys are stored for both types, so the difference comes from the controller
  // type alone. SmallMotor names a device that no source knows, which must not stop the large
  // motor from being bound.
  for (const auto& c : cases)
  {
    g_settings.controller_types[0] = c.type;
    m_si.SetStringValue("Pad1", "Motor", "Test-0/Motor0");
    m_si.SetStringValue("Pad1", "LargeMotor", "Test-0/Motor0");
    m_si.SetStringValue("Pad1", "SmallMotor", "Nope-0/Motor1");
    Reload();
    // Leaves just the updates caused by the intensity call below to be examined.
    source->motors.clear();
    InputManager::SetPadVibrationIntensity(0, 1.0f, 0.0f);
    EXPECT_EQ(!source->motors.empty(), c.vibrates) << static_cast<u32>(c.type);
  }
}

TEST_F(InputDispatch, MacroBindsAndFrequencyFromSettings)
{
  g_settings.controller_types[0] = ControllerType::DigitalController;
  m_si.SetStringList("Pad1", "Macro1", {"Pointer-0/LeftButton"});
  // The unknown name is skipped with a message, while Cross and Square are still bound.
  m_si.SetStringValue("Pad1", "Macro1Binds", "Cross & Square & Nope");
  m_si.SetUIntValue("Pad1", "Macro1Frequency", 70000);
  {
    ScopedLogRecorder log;
    const LOGLEVEL old_level = Log::GetLogLevel();
    // The message has developer level, so the log level is raised for the reload and restored
    // afterwards.
    Log::SetLogLevel(LOGLEVEL_DEV);
    Reload();
    Log::SetLogLevel(old_level);
    // The message counts from 0, so Macro1 of Pad1 is reported as button 0 of pad 0.
    const std::optional<ScopedLogRecorder::Message> msg = log.Find("Invalid bind 'Nope' in macro button 0 for pad 0");
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->level, LOGLEVEL_DEV);
  }
  Run();

  using Binds = std::vector<std::pair<u32, float>>;
  InputManager::InvokeEvents(LEFT, 1.0f);
  EXPECT_EQ(m_pad.binds, Binds({{14, 1.0f}, {15, 1.0f}}));

  // 65535 polls per flip, not the 4464 that a 16-bit wrap of 70000 would give.
  for (u32 i = 0; i < 65534; i++)
    InputManager::PollSources();
  // One poll short of the limit there are still just the two presses. The next poll flips both
  // binds to 0, which makes four entries.
  EXPECT_EQ(m_pad.binds.size(), 2u);
  InputManager::PollSources();
  EXPECT_EQ(m_pad.binds.size(), 4u);
}

TEST_F(InputDispatch, PointerScaleFromSettings)
{
  // The movement is divided by the scale. Unset, that is 8 for X and Y (4 / 8 = 0.5) and 1 for the
  // wheel (0.5 / 1). A setting of 4 gives 2 / 4 = 0.5, and a setting of 0.5 acts as 1, otherwise
  // the second row would give 1.0.
  static constexpr struct
  {
    const char* key;
    float setting; // 0: not set
    InputPointerAxis axis;
    float movement;
    float value;
  } cases[] = {
      {"PointerXScale", 0.0f, InputPointerAxis::X, 4.0f, 0.5f},
      {"PointerXScale", 0.5f, InputPointerAxis::X, 0.5f, 0.5f},
      {"PointerYScale", 4.0f, InputPointerAxis::Y, 2.0f, 0.5f},
      {"PointerYScale", 0.0f, InputPointerAxis::Y, 4.0f, 0.5f},
      {"PointerWheelYScale", 0.0f, InputPointerAxis::WheelY, 0.5f, 0.5f},
  };
  for (const auto& c : cases)
  {
    // Removes the scale stored by the previous row, which would otherwise still apply to rows that
    // leave theirs unset.
    m_si.Clear();
    if (c.setting != 0.0f)
      m_si.SetFloatValue("Pad", c.key, c.setting);
    Reload();
    std::vector<float> values;
    const std::string binding = InputManager::ConvertInputBindingKeyToString(
        InputBindingInfo::Type::Axis, InputManager::MakePointerAxisKey(0, c.axis));
    InputManager::AddBinding(binding, InputAxisHandler([&values](float v) { values.push_back(v); }));
    Run();
    InputManager::UpdatePointerRelativeDelta(0, c.axis, c.movement);
    InputManager::PollSources();
    // The second poll sends the return to 0, so two values are expected and the first one is the
    // scaled movement.
    InputManager::PollSources();
    ASSERT_EQ(values.size(), 2u) << c.key << " " << c.setting;
    EXPECT_FLOAT_EQ(values[0], c.value) << c.key << " " << c.setting;
  }
}

TEST_F(InputDispatch, HotkeysBindOnlyParsableKeys)
{
  // This frontend offers no keyboard names, so only the pointer binding enters the map.
  m_si.SetStringList("Hotkeys", "TogglePause", {"Keyboard/Space", "Pointer-0/MiddleButton"});
  Reload();
  EXPECT_TRUE(InputManager::HasAnyBindingsForKey(InputManager::MakePointerButtonKey(0, 2)));
  // The key code is irrelevant here; the key just names the keyboard as the source to look for.
  EXPECT_FALSE(InputManager::HasAnyBindingsForSource(InputManager::MakeHostKeyboardKey(0)));
}

TEST_F(InputDispatch, MouseFollowsPointerZeroWithoutABinding)
{
  // Its "Pointer" row has bind 2 and no binding stored: X movement reaches bind 2 and Y bind 3, unscaled.
  g_settings.controller_types[0] = ControllerType::PlayStationMouse;
  Reload();
  Run();
  // Reloading asks the host for a mouse mode; the latest request must be for relative movement,
  // which the mouse controller is driven by.
  EXPECT_FALSE(InputSeams::mouse_modes.empty());
  EXPECT_TRUE(InputSeams::mouse_modes.back().first); // relative

  using Binds = std::vector<std::pair<u32, float>>;
  InputManager::UpdatePointerRelativeDelta(0, InputPointerAxis::X, 3.0f);
  InputManager::PollSources();
  InputManager::UpdatePointerRelativeDelta(0, InputPointerAxis::Y, -2.0f);
  InputManager::PollSources();
  InputManager::PollSources();
  // Each movement arrives at full size, without the division by 8 that ordinary pointer axes get.
  // No 0 follows it either, although later polls find the pointer at rest.
  EXPECT_EQ(m_pad.binds, Binds({{2, 3.0f}, {3, -2.0f}}));
}
