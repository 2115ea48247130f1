/*
 * Checks how frontend input reaches emulated controllers, at three depths. The first fixture calls
 * LibretroInput directly against a fake environment and looks at pad objects and settings. The
 * second loads the built core through TestFrontend, runs small console programs and reads the
 * bytes they recorded in emulated RAM; the light gun fixture extends it and also looks at the
 * drawn picture. The exchange fixture sends single poll commands and compares the reply byte by
 * byte. Port devices outlive a test in both LibretroInput and the loaded core, so the fixtures put
 * the ports back to the joypad.
 */
#include "libretro/libretro_input.h"

#include "common/memory_settings_interface.h"

#include "core/input/analog_controller.h"
#include "core/input/digital_controller.h"
#include "core/input/guncon.h"
#include "core/input/pad.h"
#include "core/system/settings.h"

#include "libretro/fake_environment.h"
#include "libretro/libretro_host.h"
#include "libretro/pad_exchange_core.h"
#include "libretro/test_frontend.h"

#include "programs/lightgun_irq/lightgun_irq.h"
#include "programs/pad_poll/pad_poll.h"
#include "programs/test_programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
using FakeFrontend = FakeEnvironment::Frontend;
using FakeEnvironment::Environment;
using FakeEnvironment::Poll;
using FakeEnvironment::State;

// Runs LibretroInput in the test's own process, with m_fe standing for the frontend. Input is
// written into m_fe.state, and a test calls LibretroInput::Update() to carry it to the pads.
class LibretroInputTest : public ::testing::Test
{
protected:
  // The fake frontend is installed first, because LibretroHost::GetEnvironment() gives null until
  // then. Every port is then set to the joypad, since tests change port devices and these are not
  // part of the fixture object. ApplyPortDevices gets empty settings, so an option applied by an
  // earlier test does not carry over.
  void SetUp() override
  {
    FakeEnvironment::g_frontend = &m_fe;
    for (unsigned port = 0; port < 8; port++)
      LibretroInput::SetPortDevice(port, RETRO_DEVICE_JOYPAD);
    LibretroInput::SetPollCallback(&Poll);
    LibretroInput::SetStateCallback(&State);
    MemorySettingsInterface si;
    LibretroInput::ApplyPortDevices(si);
  }

  // RegisterControllers() has to run again after led_interface is cleared and before g_frontend
  // becomes null: it needs the environment to find out that the LED interface has gone. The
  // pointer is cleared last, as m_fe is about to be destroyed.
  void TearDown() override
  {
    for (u32 pad = 0; pad < 8; pad++)
      Pad::SetController(pad, nullptr);
    // No LED function is left behind for the next test.
    m_fe.led_interface = false;
    LibretroInput::RegisterControllers();
    FakeEnvironment::g_frontend = nullptr;
  }

  // Pad takes ownership of the controller, so the raw pointer is taken before the move. It is
  // valid until the slot is given another controller or null, which TearDown does for all eight
  // slots.
  AnalogController* PlugAnalog(u32 pad = 0)
  {
    auto controller = AnalogController::Create(pad);
    AnalogController* ret = controller.get();
    Pad::SetController(pad, std::move(controller));
    return ret;
  }

  // The key is port, device, index and id, in the order of the libretro input state callback. Only
  // port 0 is driven here. The change is seen at the next Update().
  void Press(unsigned id, bool pressed = true) { m_fe.state[{0, RETRO_DEVICE_JOYPAD, 0, id}] = pressed ? 1 : 0; }

  // Pads count from 0 in code but from 1 in the settings, so pad 0 is read from section "Pad1".
  static std::string Type(MemorySettingsInterface& si, u32 pad)
  {
    std::string type;
    si.GetStringValue(fmt::format("Pad{}", pad + 1).c_str(), "Type", &type);
    return type;
  }

  FakeFrontend m_fe;
};
} // namespace

// Defines the host function for this test program, so that the input code under test talks to the
// fake. Outside a fixture's lifetime there is no frontend and the result is null.
retro_environment_t LibretroHost::GetEnvironment()
{
  return FakeEnvironment::g_frontend ? &Environment : nullptr;
}

TEST_F(LibretroInputTest, PortDevicesBecomePadTypes)
{
  // All eight ports hold a joypad, but with no multitap configured only the two console connectors
  // become pads; the other six stay "None" whatever their port device is.
  MemorySettingsInterface si;
  LibretroInput::ApplyPortDevices(si);
  EXPECT_EQ(Type(si, 0), "AnalogController");
  EXPECT_EQ(Type(si, 1), "AnalogController");
  for (u32 pad = 2; pad < 8; pad++)
    EXPECT_EQ(Type(si, pad), "None") << pad;

  // A multitap on the first connector brings in pads 2 to 4, which with pad 0 make its four
  // sockets. Pad 1 is still the second connector, and 5 to 7 would need a second multitap.
  si.SetStringValue("ControllerPorts", "MultitapMode", Settings::GetMultitapModeName(MultitapMode::Port1Only));
  LibretroInput::ApplyPortDevices(si);
  for (u32 pad = 2; pad < 5; pad++)
    EXPECT_EQ(Type(si, pad), "AnalogController") << pad;
  for (u32 pad = 5; pad < 8; pad++)
    EXPECT_EQ(Type(si, pad), "None") << pad;

  // A subclass id is ((n + 1) << 8) | base, so subclass 2 of the analog device (5) is 0x305. The
  // plain joypad, the plain analog device and the unknown 0x999 all end up as the analog
  // controller, while the digital pad has to be asked for by its subclass.
  static constexpr struct
  {
    unsigned device;
    const char* type;
  } cases[] = {
      {RETRO_DEVICE_JOYPAD, "AnalogController"},
      {RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_JOYPAD, 0), "DigitalController"},
      {RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 2), "NeGcon"},
      {RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_LIGHTGUN, 0), "GunCon"},
      {RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_LIGHTGUN, 1), "Justifier"},
      {RETRO_DEVICE_MOUSE, "PlayStationMouse"},
      {RETRO_DEVICE_NONE, "None"},
      {0x999, "AnalogController"},
      {RETRO_DEVICE_ANALOG, "AnalogController"},
  };
  for (const auto& c : cases)
  {
    // Setting the device only records it; the pad type appears in the settings after
    // ApplyPortDevices. The same settings object serves all cases, so each one must overwrite the
    // type left by the one before, including "None".
    ASSERT_TRUE(LibretroInput::SetPortDevice(1, c.device));
    LibretroInput::ApplyPortDevices(si);
    EXPECT_EQ(Type(si, 1), c.type) << c.device;
  }

  // Ports run from 0 to 7, so 8 is the first one refused. Port 7 is accepted even though the
  // multitap mode in use gives it no pad.
  EXPECT_FALSE(LibretroInput::SetPortDevice(8, RETRO_DEVICE_MOUSE));
  EXPECT_TRUE(LibretroInput::SetPortDevice(7, RETRO_DEVICE_MOUSE));
}

TEST_F(LibretroInputTest, RegistersEightPortsAndTheirDescriptors)
{
  LibretroInput::RegisterControllers();
  ASSERT_EQ(m_fe.ports.size(), 8u);
  for (const auto& port : m_fe.ports)
  {
    // Seven choices for each port, with the default joypad first and "None" last.
    ASSERT_EQ(port.size(), 7u);
    EXPECT_EQ(port[0], (std::pair<std::string, unsigned>("DualShock", RETRO_DEVICE_JOYPAD)));
    EXPECT_EQ(port[6], (std::pair<std::string, unsigned>("None", RETRO_DEVICE_NONE)));
  }
  // 8 ports with 20 inputs each: 16 buttons and 4 stick axes. Index 159 is therefore the last axis
  // of port 7, and checking both ends of the list catches a port that is missing or out of order.
  ASSERT_EQ(m_fe.descriptors.size(), 160u);
  EXPECT_EQ(m_fe.descriptors[0].port, 0u);
  EXPECT_EQ(m_fe.descriptor_texts[0], "D-Pad Left");
  EXPECT_EQ(m_fe.descriptors[159].port, 7u);
  EXPECT_EQ(m_fe.descriptors[159].device, static_cast<unsigned>(RETRO_DEVICE_ANALOG));
  EXPECT_EQ(m_fe.descriptor_texts[159], "Right Stick Y");
}

TEST_F(LibretroInputTest, JoypadButtonsReachTheirBinds)
{
  AnalogController* pad = PlugAnalog();
  // Pairs are by position on the pad, not by letter: the libretro B button is the lower one and
  // becomes Cross, and A on the right becomes Circle.
  static constexpr struct
  {
    unsigned id;
    AnalogController::Button button;
  } cases[] = {
      {RETRO_DEVICE_ID_JOYPAD_B, AnalogController::Button::Cross},
      {RETRO_DEVICE_ID_JOYPAD_A, AnalogController::Button::Circle},
      {RETRO_DEVICE_ID_JOYPAD_Y, AnalogController::Button::Square},
      {RETRO_DEVICE_ID_JOYPAD_X, AnalogController::Button::Triangle},
      {RETRO_DEVICE_ID_JOYPAD_SELECT, AnalogController::Button::Select},
      {RETRO_DEVICE_ID_JOYPAD_START, AnalogController::Button::Start},
      {RETRO_DEVICE_ID_JOYPAD_UP, AnalogController::Button::Up},
      {RETRO_DEVICE_ID_JOYPAD_DOWN, AnalogController::Button::Down},
      {RETRO_DEVICE_ID_JOYPAD_LEFT, AnalogController::Button::Left},
      {RETRO_DEVICE_ID_JOYPAD_RIGHT, AnalogController::Button::Right},
      {RETRO_DEVICE_ID_JOYPAD_L, AnalogController::Button::L1},
      {RETRO_DEVICE_ID_JOYPAD_R, AnalogController::Button::R1},
      {RETRO_DEVICE_ID_JOYPAD_L2, AnalogController::Button::L2},
      {RETRO_DEVICE_ID_JOYPAD_R2, AnalogController::Button::R2},
      {RETRO_DEVICE_ID_JOYPAD_L3, AnalogController::Button::L3},
      {RETRO_DEVICE_ID_JOYPAD_R3, AnalogController::Button::R3},
  };
  for (const auto& c : cases)
  {
    Press(c.id);
    LibretroInput::Update();
    // The whole bit mask is compared, so a press that also sets a second button fails. The release
    // after it is picked up by the next case's Update().
    EXPECT_EQ(pad->GetButtonStateBits(), 1u << static_cast<u32>(c.button)) << c.id;
    Press(c.id, false);
  }
  // Sixteen cases with one Update() each: the frontend is polled exactly once per update, not once
  // per button or per port.
  EXPECT_EQ(m_fe.polls, 16u);
}

// The combination acts on the moment it becomes complete, not on being held. The pad starts in
// digital mode, so an odd number of toggles leaves it analog and an even number digital.
TEST_F(LibretroInputTest, AnalogComboTogglesOncePerPress)
{
  MemorySettingsInterface si;
  si.SetStringValue("Libretro", "AnalogButton", "L3R3");
  LibretroInput::ApplyPortDevices(si);
  AnalogController* pad = PlugAnalog();

  Press(RETRO_DEVICE_ID_JOYPAD_L3);
  Press(RETRO_DEVICE_ID_JOYPAD_R3);
  // Five updates with both sticks held. A toggle on each update would also end in analog mode
  // after five, which is why the second press below is held for two updates: there a repeated
  // toggle would end in the wrong mode.
  for (u32 frame = 0; frame < 5; frame++)
    LibretroInput::Update();
  EXPECT_TRUE(pad->InAnalogMode());

  Press(RETRO_DEVICE_ID_JOYPAD_R3, false);
  // This update has to see R3 released while L3 stays down. Without it the combination would look
  // held all along and the next press would not count as a new one.
  LibretroInput::Update();
  Press(RETRO_DEVICE_ID_JOYPAD_R3);
  LibretroInput::Update();
  LibretroInput::Update();
  EXPECT_FALSE(pad->InAnalogMode());

  // Other settings leave the combination empty.
  si.SetStringValue("Libretro", "AnalogButton", "Disabled");
  // The option is taken up when the settings are applied, so changing the string alone would leave
  // L3R3 active. The release and press that follow are the same as before, but the mode must now
  // stay digital.
  LibretroInput::ApplyPortDevices(si);
  Press(RETRO_DEVICE_ID_JOYPAD_R3, false);
  LibretroInput::Update();
  Press(RETRO_DEVICE_ID_JOYPAD_R3);
  LibretroInput::Update();
  EXPECT_FALSE(pad->InAnalogMode());
}

TEST_F(LibretroInputTest, SticksInBindOrder)
{
  AnalogController* pad = PlugAnalog();
  // Each case moves one axis and reads the byte the controller would report. Both ends must reach
  // 0x00 and 0xFF exactly, and a centred stick gives 0x7F, not 0x80.
  static constexpr struct
  {
    unsigned index, id;
    int16_t value;
    AnalogController::Axis axis;
    u8 expected;
  } cases[] = {
      {RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, -32768, AnalogController::Axis::LeftX, 0x00},
      {RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, 32767, AnalogController::Axis::LeftX, 0xFF},
      {RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y, -32767, AnalogController::Axis::LeftY, 0x00},
      {RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y, 32767, AnalogController::Axis::LeftY, 0xFF},
      {RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X, -32767, AnalogController::Axis::RightX, 0x00},
      {RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X, 32767, AnalogController::Axis::RightX, 0xFF},
      {RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, -32767, AnalogController::Axis::RightY, 0x00},
      {RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, 32767, AnalogController::Axis::RightY, 0xFF},
      {RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, 0, AnalogController::Axis::RightY, 0x7F},
  };
  for (const auto& c : cases)
  {
    // Clearing the map centres the other axes, so that a value from the last case cannot hide an
    // axis wired to the wrong bind.
    m_fe.state.clear();
    m_fe.state[{0, RETRO_DEVICE_ANALOG, c.index, c.id}] = c.value;
    LibretroInput::Update();
    EXPECT_EQ(pad->GetAxis(c.axis), c.expected) << c.index << "/" << c.id << " " << c.value;
  }

  // The raw -32768 is slightly past full scale; the controller limits it.
  m_fe.state.clear();
  m_fe.state[{0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X}] = -32768;
  LibretroInput::Update();
  // The first half axis bind is the left stick pushed left. 32768 / 32767 is about 1.00003, so the
  // exact comparison with 1.0f fails if the value is not limited.
  EXPECT_EQ(pad->GetBindState(AnalogController::HALF_AXIS_BIND_START), 1.0f);
}

// RegisterControllers() is what looks for the LED interface, so each change of led_interface is
// followed by a call to it. Each SetBindState(Analog, 1.0f) switches the pad's mode once.
TEST_F(LibretroInputTest, LEDFollowsTheAnalogModeOnlyWhenItChanges)
{
  m_fe.led_interface = false;
  LibretroInput::RegisterControllers();
  AnalogController* pad = PlugAnalog();
  pad->SetBindState(static_cast<u32>(AnalogController::Button::Analog), 1.0f);
  LibretroInput::Update();
  EXPECT_TRUE(m_fe.led_calls.empty());

  m_fe.led_interface = true;
  LibretroInput::RegisterControllers();
  // The pad is already in analog mode when the LED function first becomes available, so the first
  // update must report it. The second update changes nothing and must stay silent, leaving one
  // call: LED 0, state 1.
  LibretroInput::Update();
  LibretroInput::Update();
  EXPECT_EQ(m_fe.led_calls, (std::vector<std::pair<int, int>>{{0, 1}}));

  pad->SetBindState(static_cast<u32>(AnalogController::Button::Analog), 1.0f);
  LibretroInput::Update();
  EXPECT_EQ(m_fe.led_calls, (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}}));

  // A pad going away turns its LED off.
  pad->SetBindState(static_cast<u32>(AnalogController::Button::Analog), 1.0f);
  LibretroInput::Update();
  // This destroys the controller, so the pad pointer must not be used from here on. The mode was
  // switched to analog just before, so there is a lit LED to turn off.
  Pad::SetController(0, nullptr);
  LibretroInput::Update();
  EXPECT_EQ(m_fe.led_calls.back(), (std::pair<int, int>(0, 0)));
}

namespace
{
// The pad_poll program run through the core with the frontend's input.
class LibretroInputFrontendTest : public ::testing::Test
{
protected:
  // The frontend's answers and input function are in place before Connect() and retro_init(), so
  // the core finds them from its first call. A failed Open ends the set-up at once, as there is no
  // core to call.
  void SetUp() override
  {
    std::string error;
    ASSERT_TRUE(m_fe.Open(QB_CORE_PATH, &error)) << error;
    m_fe.answers.system_directory = m_dir.path();
    // Looks in m_state at the time of each query, so a test can change the input between frames. A
    // control that is not in the map reads as 0, which is released or centred.
    m_fe.input_state = [this](unsigned port, unsigned device, unsigned index, unsigned id) -> int16_t
    {
      const auto it = m_state.find({port, device, index, id});
      return (it != m_state.end()) ? it->second : 0;
    };
    m_fe.Connect();
    core().retro_init();
  }

  // A game may only be unloaded if one is loaded, hence the flag, and this must come before
  // retro_deinit.
  void TearDown() override
  {
    if (m_loaded)
      core().retro_unload_game();
    core().retro_deinit();
    // The port devices live in the core for the whole process.
    for (unsigned port = 0; port < 8; port++)
      core().retro_set_controller_port_device(port, RETRO_DEVICE_JOYPAD);
  }

  const TestFrontend::Core& core() const { return m_fe.core(); }

  // The BIOS image has to be in the system directory before the game is loaded, because the core
  // looks for it there. m_loaded then tells TearDown whether there is a game to unload.
  void LoadPadPoll()
  {
    const std::vector<std::uint8_t> rom = TestPrograms::Read("bootrom", ".rom");
    ASSERT_FALSE(rom.empty());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the core opens it.
    std::ofstream(m_dir.path() + "/bios.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    const std::string path = TestPrograms::File("pad_poll", ".exe");
    // Only the path is filled in. The string it points to must live until retro_load_game returns.
    retro_game_info info = {};
    info.path = path.c_str();
    m_loaded = core().retro_load_game(&info);
    ASSERT_TRUE(m_loaded);
  }

  void Run(unsigned frames)
  {
    for (unsigned i = 0; i < frames; i++)
      core().retro_run();
  }

  // Masking with 0x1FFFFF keeps the offset within 2 MB of RAM and drops the segment bits, so
  // 0x80010000 and 0x00010000 read the same word. memcpy avoids any alignment demand on the host.
  u32 Word(u32 address) const
  {
    const u8* ram = static_cast<const u8*>(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    u32 value;
    std::memcpy(&value, ram + (address & 0x1FFFFF), sizeof(value));
    return value;
  }

  // A record starts with the number of bytes the pad answered, followed at PAD_POLL_RECORD_BYTES
  // by the bytes themselves. The count comes from emulated RAM and is limited to 16, so an
  // unwritten record cannot cause a long read.
  std::vector<u8> Record(u32 record) const
  {
    const u8* ram = static_cast<const u8*>(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    const u32 base = (PAD_POLL_RECORDS_ADDR + record * PAD_POLL_RECORD_SIZE) & 0x1FFFFF;
    const u32 count = std::min<u32>(Word(PAD_POLL_RECORDS_ADDR + record * PAD_POLL_RECORD_SIZE), 16);
    return std::vector<u8>(ram + base + PAD_POLL_RECORD_BYTES, ram + base + PAD_POLL_RECORD_BYTES + count);
  }

  // Runs until the program has read the pad in its loop a few times.
  void RunUntilLooping()
  {
    // The count must rise by three, not one, because a poll already under way may still carry the
    // old input. The limit of 300 frames turns a program that hangs into a failed assertion, not
    // an endless loop.
    const u32 start = Word(PAD_POLL_LOOP_COUNT_ADDR);
    for (u32 frame = 0; frame < 300 && Word(PAD_POLL_LOOP_COUNT_ADDR) < start + 3; frame++)
      core().retro_run();
    ASSERT_GE(Word(PAD_POLL_LOOP_COUNT_ADDR), start + 3);
  }

  // Members are destroyed in reverse order, so the directory outlives the frontend that was given
  // its path.
  TempDir m_dir;
  TestFrontend m_fe;
  // Keyed by port, device, index and id; the value is returned to the core as it stands.
  std::map<std::array<unsigned, 4>, int16_t> m_state;
  // True from a successful load until the game is unloaded.
  bool m_loaded = false;
};
} // namespace

TEST_F(LibretroInputFrontendTest, JoypadAndSticksReachTheGame)
{
  QB_REQUIRE_TEST_PROGRAMS();
  // B is held before the program starts, so that its very first read of the pad already shows
  // Cross pressed.
  m_state[{0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B}] = 1;
  LoadPadPoll();
  for (u32 frame = 0; frame < 300 && Word(PAD_POLL_DONE_ADDR) != PAD_POLL_DONE_VALUE; frame++)
    core().retro_run();
  ASSERT_EQ(Word(PAD_POLL_DONE_ADDR), PAD_POLL_DONE_VALUE);

  // The first read is digital (an unknown program starts the pad in digital mode): Cross clears bit 14.
  EXPECT_EQ(Record(PAD_POLL_RECORD_PAD), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));

  // The program then asks for analog mode; the left stick reaches LX (the eighth byte).
  static constexpr struct
  {
    int16_t x;
    u8 lx;
  } cases[] = {{-32768, 0x00}, {32767, 0xFF}, {0, 0x7F}};
  for (const auto& c : cases)
  {
    // The stick moves while the program runs on; RunUntilLooping() lets enough polls pass for the
    // record to hold the new position.
    m_state[{0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X}] = c.x;
    RunUntilLooping();
    const std::vector<u8> bytes = Record(PAD_POLL_RECORD_LOOP);
    // Three header bytes, two button bytes and four stick bytes. The size is asserted first, since
    // the indexing below needs all nine.
    ASSERT_EQ(bytes.size(), 9u);
    EXPECT_EQ(bytes[1], 0x73);
    // Buttons are active low, and bit 14 is bit 6 of the second button byte: 0xFF - 0x40 = 0xBF.
    // Cross has been held throughout, so it must still show after the change to analog mode.
    EXPECT_EQ(bytes[4], 0xBF);
    EXPECT_EQ(bytes[7], c.lx) << c.x;
  }
}

// Saves a state while the program is polling, runs on, restores it and runs again with the same
// input. Any difference between the two runs must come from something the state failed to carry.
TEST_F(LibretroInputFrontendTest, StateSavedDuringAPollRepeatsTheAnswers)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadPadPoll();
  Run(20);
  RunUntilLooping();

  // Set after the last frame, so the saved state still belongs to a centred stick and the new
  // position comes in during the sampled frames, in both runs.
  m_state[{0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y}] = 20000;
  std::vector<u8> state(core().retro_serialize_size());
  ASSERT_TRUE(core().retro_serialize(state.data(), state.size()));

  // Keeps the loop count with the bytes for each frame, so a restored run that polls at another
  // pace fails even if its answers are equal.
  const auto sample = [this]
  {
    std::vector<std::pair<u32, std::vector<u8>>> samples;
    for (u32 frame = 0; frame < 4; frame++)
    {
      core().retro_run();
      samples.emplace_back(Word(PAD_POLL_LOOP_COUNT_ADDR), Record(PAD_POLL_RECORD_LOOP));
    }
    return samples;
  };
  const auto first = sample();
  ASSERT_TRUE(core().retro_unserialize(state.data(), state.size()));
  EXPECT_EQ(sample(), first);
  // LY: the half 20000 / 32767 * 1.33 * 255 = 207, composed as 127 + (208 >> 1).
  EXPECT_EQ(first.back().second.at(8), 0xE7);
}

TEST_F(LibretroInputFrontendTest, NeGconAndMouseAnswerTheGame)
{
  QB_REQUIRE_TEST_PROGRAMS();
  // Not constexpr like the other tables, because the vectors allocate memory. At rest the NeGcon
  // reports steering 0x80 and three pressures of 0, and the mouse two motion bytes of 0.
  static const struct
  {
    unsigned device;
    std::vector<u8> answer;
  } cases[] = {
      {RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 2), {0xFF, 0x23, 0x5A, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}},
      {RETRO_DEVICE_MOUSE, {0xFF, 0x12, 0x5A, 0xFF, 0xFF, 0x00, 0x00}},
  };
  for (const auto& c : cases)
  {
    // The device is chosen before loading, so the game starts with it connected and the first
    // recorded answer is already that of the new type.
    core().retro_set_controller_port_device(0, c.device);
    LoadPadPoll();
    for (u32 frame = 0; frame < 300 && Word(PAD_POLL_DONE_ADDR) != PAD_POLL_DONE_VALUE; frame++)
      core().retro_run();
    ASSERT_EQ(Word(PAD_POLL_DONE_ADDR), PAD_POLL_DONE_VALUE);
    EXPECT_EQ(Record(PAD_POLL_RECORD_PAD), c.answer) << c.device;
    core().retro_unload_game();
    // The loop unloads the game itself, so the flag is cleared to keep TearDown from unloading it
    // a second time.
    m_loaded = false;
  }
}

namespace
{
// Exact exchanges with the frontend's input between them.
class LibretroInputExchangeTest : public PadExchangeCoreTest
{
protected:
  // 0x01 addresses the controller, 0x42 asks for its state, and the zeros after them clock out the
  // rest of the answer. The length must be at least 2 and should match the device: 9 for the
  // NeGcon, 7 for the mouse.
  std::vector<u8> Poll(size_t bytes)
  {
    std::vector<u8> send(bytes, 0x00);
    send[0] = 0x01;
    send[1] = 0x42;
    return Exchange(send);
  }
};
} // namespace

TEST_F(LibretroInputExchangeTest, NeGconTakesSteeringAndPressures)
{
  QB_REQUIRE_TEST_PROGRAMS();
  core().retro_set_controller_port_device(0, RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 2));
  ASSERT_TRUE(Start());

  static constexpr unsigned STICK = RETRO_DEVICE_INDEX_ANALOG_LEFT;
  static constexpr unsigned BUTTONS = RETRO_DEVICE_INDEX_ANALOG_BUTTON;
  // Buttons are active low, so Start (bit 3) gives 0xFF - 0x08 = 0xF7. Half right is 16384 /
  // 32767, about half of the way from 0x80 to 0xFF, which gives 0xC0. Pressures scale to 255:
  // 26214 / 32767 * 255 = 204, and 16384 gives 127.5, rounded to 128. A digital press counts as
  // full pressure, 255.
  static const struct
  {
    const char* what;
    std::vector<std::tuple<unsigned, unsigned, unsigned, int16_t>> input; // device, index, id, value
    u8 buttons_low, steering, i, ii, l;
  } cases[] = {
      {"rest", {}, 0xFF, 0x80, 0, 0, 0},
      {"stick right", {{RETRO_DEVICE_ANALOG, STICK, RETRO_DEVICE_ID_ANALOG_X, 32767}}, 0xFF, 0xFF, 0, 0, 0},
      {"stick left", {{RETRO_DEVICE_ANALOG, STICK, RETRO_DEVICE_ID_ANALOG_X, -32767}}, 0xFF, 0x00, 0, 0, 0},
      {"stick half right", {{RETRO_DEVICE_ANALOG, STICK, RETRO_DEVICE_ID_ANALOG_X, 16384}}, 0xFF, 0xC0, 0, 0, 0},
      // I is the larger of R2 and B, each the larger of its digital state and its pressure.
      {"R2 over B",
       {{RETRO_DEVICE_ANALOG, BUTTONS, RETRO_DEVICE_ID_JOYPAD_R2, 26214},
        {RETRO_DEVICE_ANALOG, BUTTONS, RETRO_DEVICE_ID_JOYPAD_B, 6553}},
       0xFF,
       0x80,
       204,
       0,
       0},
      {"B over R2",
       {{RETRO_DEVICE_ANALOG, BUTTONS, RETRO_DEVICE_ID_JOYPAD_R2, 6553},
        {RETRO_DEVICE_ANALOG, BUTTONS, RETRO_DEVICE_ID_JOYPAD_B, 26214}},
       0xFF,
       0x80,
       204,
       0,
       0},
      {"B pressed", {{RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, 1}}, 0xFF, 0x80, 255, 0, 0},
      {"II and L",
       {{RETRO_DEVICE_ANALOG, BUTTONS, RETRO_DEVICE_ID_JOYPAD_Y, 16384},
        {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L, 1}},
       0xFF,
       0x80,
       0,
       128,
       255},
      {"Start", {{RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_START, 1}}, 0xF7, 0x80, 0, 0, 0},
  };
  for (const auto& c : cases)
  {
    // Each case starts with nothing pressed, so an input of the last case cannot add to this one.
    m_input.clear();
    for (const auto& [device, index, id, value] : c.input)
      SetInput(0, device, index, id, value);
    EXPECT_EQ(Poll(9), (std::vector<u8>{0xFF, 0x23, 0x5A, c.buttons_low, 0xFF, c.steering, c.i, c.ii, c.l})) << c.what;
  }
}

// Motion between two polls is summed and handed over once. Three frames of +5 and -2 make 15 and
// -6, and -6 as a signed byte is 0xFA.
TEST_F(LibretroInputExchangeTest, MouseMotionAddsUpAcrossFrames)
{
  QB_REQUIRE_TEST_PROGRAMS();
  core().retro_set_controller_port_device(0, RETRO_DEVICE_MOUSE);
  ASSERT_TRUE(Start());
  EXPECT_EQ(Poll(7), (std::vector<u8>{0xFF, 0x12, 0x5A, 0xFF, 0xFF, 0x00, 0x00}));

  // Three frames of motion without a poll reach the game as one delta.
  SetInput(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X, 5);
  SetInput(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_Y, -2);
  Run(3);
  // The motion is removed before the poll, so that any frame run during the exchange adds nothing
  // to the 15 and -6. The left button is added instead and clears bit 3 of the second button byte,
  // giving 0xF7.
  m_input.clear();
  SetInput(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_LEFT, 1);
  EXPECT_EQ(Poll(7), (std::vector<u8>{0xFF, 0x12, 0x5A, 0xFF, 0xF7, 15, 0xFA}));
  m_input.clear();
  // Reading the delta uses it up: the same poll again reports no motion, and the released button
  // reads as 0xFF.
  EXPECT_EQ(Poll(7), (std::vector<u8>{0xFF, 0x12, 0x5A, 0xFF, 0xFF, 0x00, 0x00}));
}

namespace
{
// The lightgun_irq program through the core, with light guns on the two connectors.
class LibretroLightGunFrontendTest : public LibretroInputFrontendTest
{
protected:
  // A gun's answer: three header bytes, then buttons, x and y as 16-bit values with the low byte
  // first. The accessors use at(), so a short answer throws instead of reading past the end; the
  // tests assert nine bytes before using them.
  struct Answer
  {
    std::vector<u8> bytes;
    u16 buttons() const { return static_cast<u16>(bytes.at(3) | (bytes.at(4) << 8)); }
    u16 x() const { return static_cast<u16>(bytes.at(5) | (bytes.at(6) << 8)); }
    u16 y() const { return static_cast<u16>(bytes.at(7) | (bytes.at(8) << 8)); }
  };

  // Hides the base version, so it must call it at the end; otherwise the game would stay loaded
  // and the core initialised.
  void TearDown() override
  {
    for (unsigned port = 0; port < 2; port++)
      core().retro_set_controller_port_device(port, RETRO_DEVICE_JOYPAD);
    LibretroInputFrontendTest::TearDown();
  }

  void LoadLightGunProgram(unsigned device0, unsigned device1)
  {
    core().retro_set_controller_port_device(0, device0);
    core().retro_set_controller_port_device(1, device1);
    const std::vector<std::uint8_t> rom = TestPrograms::Read("bootrom", ".rom");
    ASSERT_FALSE(rom.empty());
    std::ofstream(m_dir.path() + "/bios.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    const std::string path = TestPrograms::File("lightgun_irq", ".exe");
    retro_game_info info = {};
    info.path = path.c_str();
    m_loaded = core().retro_load_game(&info);
    ASSERT_TRUE(m_loaded);
  }

  // The program writes the done value after its last recorded frame, so LastAnswer() is only
  // meaningful after this returns.
  void RunToDone()
  {
    for (u32 frame = 0; frame < 300 && Word(LIGHTGUN_IRQ_DONE_ADDR) != LIGHTGUN_IRQ_DONE_VALUE; frame++)
      core().retro_run();
    ASSERT_EQ(Word(LIGHTGUN_IRQ_DONE_ADDR), LIGHTGUN_IRQ_DONE_VALUE);
  }

  // The connector's answer in the program's last frame.
  Answer LastAnswer(u32 connector) const
  {
    // Records lie one after another from index 0, so the last is at LIGHTGUN_IRQ_FRAMES - 1. By
    // then the gun has been aimed at the picture for many frames.
    const u32 record = LIGHTGUN_IRQ_RECORDS_ADDR + (LIGHTGUN_IRQ_FRAMES - 1) * LIGHTGUN_IRQ_RECORD_SIZE;
    const u32 count = std::min<u32>(Word(record + LIGHTGUN_IRQ_RECORD_ANSWER_SIZE + connector * 4), 16);
    const u8* ram = static_cast<const u8*>(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    // The two connectors' answers are 0x10 bytes apart, which is also the limit put on the count,
    // so reading one never runs into the other.
    const u8* bytes = ram + ((record + LIGHTGUN_IRQ_RECORD_ANSWER + connector * 0x10) & 0x1FFFFF);
    return {std::vector<u8>(bytes, bytes + count)};
  }

  // Aims the user's gun at a point of the picture, each coordinate -1 to 1.
  void Aim(unsigned port, float x, float y)
  {
    // -1 to 1 maps to -32767 to 32767, with 0 at the centre; 0.6 becomes 19660. Values beyond that
    // range do not fit the 16-bit result.
    m_state[{port, RETRO_DEVICE_LIGHTGUN, 0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_X}] = static_cast<int16_t>(x * 32767.0f);
    m_state[{port, RETRO_DEVICE_LIGHTGUN, 0, RETRO_DEVICE_ID_LIGHTGUN_SCREEN_Y}] = static_cast<int16_t>(y * 32767.0f);
  }

  void Hold(unsigned port, unsigned id, bool held = true)
  {
    m_state[{port, RETRO_DEVICE_LIGHTGUN, 0, id}] = held ? 1 : 0;
  }

  // The centre of the pixels of one colour in the last frame; (-1, -1) when there are none.
  std::pair<float, float> ColourCentre(u32 color) const
  {
    // Averages the column and row of each matching pixel and divides by the picture size, so the
    // result is a fraction from 0 to 1 and does not depend on the resolution. Two pixels at
    // columns 159 and 160 of 320 give 159.5 / 320, about 0.498.
    double sx = 0, sy = 0;
    u32 count = 0;
    for (size_t i = 0; i < m_fe.last_pixels.size(); i++)
    {
      // The top byte is not part of the colour and is masked off before comparing.
      if ((m_fe.last_pixels[i] & 0xFFFFFFu) != color)
        continue;
      sx += static_cast<double>(i % m_fe.last_width);
      sy += static_cast<double>(i / m_fe.last_width);
      count++;
    }
    if (count == 0)
      return {-1.0f, -1.0f};
    return {static_cast<float>(sx / count / m_fe.last_width), static_cast<float>(sy / count / m_fe.last_height)};
  }

  static constexpr unsigned GUNCON = RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_LIGHTGUN, 0);
  // The crosshair colours by which the tests find each gun in the picture: red for the first port,
  // blue for the second.
  static constexpr u32 RED = 0xFF3030u;
  static constexpr u32 BLUE = 0x3080FFu;
};
} // namespace

TEST_F(LibretroLightGunFrontendTest, TriggerOnScreenAndShootOffscreen)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Aim(0, 0.0f, 0.0f);
  Hold(0, RETRO_DEVICE_ID_LIGHTGUN_TRIGGER);
  LoadLightGunProgram(GUNCON, RETRO_DEVICE_NONE);
  RunToDone();

  // "Trigger" (bit 13) with a position in the picture.
  const Answer on = LastAnswer(0);
  ASSERT_EQ(on.bytes.size(), 9u);
  EXPECT_EQ(std::vector<u8>(on.bytes.begin(), on.bytes.begin() + 3), (std::vector<u8>{0xFF, 0x63, 0x5A}));
  // Active low again: 0xFFFF with bit 13 (0x2000) cleared is 0xDFFF.
  EXPECT_EQ(on.buttons(), 0xDFFF);
  EXPECT_NE(on.x(), GunCon::OFFSCREEN_X);
  EXPECT_NE(on.y(), GunCon::OFFSCREEN_Y);
  const std::pair<float, float> cross = ColourCentre(RED);
  EXPECT_NEAR(cross.first, 0.5f, 0.02f);
  EXPECT_NEAR(cross.second, 0.5f, 0.02f);

  // Off screen with the trigger held, frame after frame: "ShootOffscreen" holds the trigger and reports no light,
  // and no crosshair is drawn.
  Hold(0, RETRO_DEVICE_ID_LIGHTGUN_IS_OFFSCREEN);
  // The reset runs the program from the start, so the last record is written afresh. Aim and
  // trigger are still set in m_state; only the off-screen flag differs from the first run.
  core().retro_reset();
  RunToDone();
  const Answer off = LastAnswer(0);
  ASSERT_EQ(off.bytes.size(), 9u);
  EXPECT_EQ(off.buttons(), 0xDFFF);
  EXPECT_EQ(off.x(), GunCon::OFFSCREEN_X);
  EXPECT_EQ(off.y(), GunCon::OFFSCREEN_Y);
  EXPECT_EQ(ColourCentre(RED).first, -1.0f);
}

TEST_F(LibretroLightGunFrontendTest, TwoGunsAimApart)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Aim(0, -0.6f, -0.6f);
  Aim(1, 0.6f, 0.6f);
  LoadLightGunProgram(GUNCON, GUNCON);
  RunToDone();

  // These are copies of the bytes, so they can still be compared after the reset below overwrites
  // the records.
  const Answer first = LastAnswer(0);
  const Answer second = LastAnswer(1);
  ASSERT_EQ(first.bytes.size(), 9u);
  ASSERT_EQ(second.bytes.size(), 9u);
  EXPECT_LT(first.x(), second.x());
  EXPECT_LT(first.y(), second.y());

  // The picture's centre lies half way between them.
  Aim(1, 0.0f, 0.0f);
  core().retro_reset();
  RunToDone();
  const Answer centre = LastAnswer(1);
  // -0.6 and 0.6 lie evenly around 0, so the centre must read as the mean of the two earlier
  // answers, within 2 units for rounding. The first gun did not move and must answer exactly as
  // before.
  EXPECT_NEAR(centre.x(), (first.x() + second.x()) / 2.0, 2.0);
  EXPECT_NEAR(centre.y(), (first.y() + second.y()) / 2.0, 2.0);
  EXPECT_EQ(LastAnswer(0).x(), first.x());

  // Each crosshair in its player's colour where that gun aims.
  const std::pair<float, float> red = ColourCentre(RED);
  const std::pair<float, float> blue = ColourCentre(BLUE);
  // A coordinate a lands at (a + 1) / 2 of the picture: -0.6 gives 0.2 and 0 gives 0.5.
  EXPECT_NEAR(red.first, 0.2f, 0.02f);
  EXPECT_NEAR(red.second, 0.2f, 0.02f);
  EXPECT_NEAR(blue.first, 0.5f, 0.02f);
  EXPECT_NEAR(blue.second, 0.5f, 0.02f);
}
