/*
 * Exercises the GunCon light gun without a GPU: its nine-byte poll, trigger handling, colour and
 * beam arithmetic, crosshair cursor, aiming and save states. Exchange and Poll play the console's
 * side, while SetBindState and the InputManager pointer calls play the host's. Pointer positions
 * and software cursors are global, so the fixture clears them around the tests. The gun's sight
 * follows its own pad's pointer, the host pointer, or the relative binds, depending on settings
 * and on which positions have been reported.
 */
#include "core/input/guncon.h"

#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/state_wrapper.h"

#include "core/gpu/gpu.h"
#include "core/system/emu_folders.h"
#include "core/system/system.h"

#include "support/fake_gpu_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Both vectors get one entry for each byte sent, so an index means the same byte in either.
struct Answer
{
  std::vector<u8> bytes;
  std::vector<u8> acks;
};

// Starts at the gun's current step and does not stop at a refused byte, so the replies that follow
// a refusal can be checked too.
Answer Exchange(Controller& c, std::initializer_list<u8> in)
{
  Answer a;
  for (const u8 byte : in)
  {
    u8 out = 0;
    a.acks.push_back(c.Transfer(byte, &out) ? 1 : 0);
    a.bytes.push_back(out);
  }
  return a;
}

// A complete read: address, command and seven filler bytes. It expects the gun at its first step,
// and a full poll leaves it there again for the next one.
Answer Poll(Controller& c)
{
  return Exchange(c, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

constexpr u32 TRIGGER = static_cast<u32>(GunCon::Bind::Trigger);
constexpr u32 SHOOT_OFFSCREEN = static_cast<u32>(GunCon::Bind::ShootOffscreen);

class GunConTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The off-screen answers expected below rely on there being no GPU whose beam the gun could
    // see.
    ASSERT_EQ(g_gpu, nullptr);
    // Positions reported by an earlier test would otherwise take the place of the host pointer for
    // that pad.
    InputManager::ClearPadPointerPositions();
    InputManager::UpdatePointerAbsolutePosition(0, -1.0f, -1.0f);
  }

  void TearDown() override
  {
    for (u32 i = 0; i < ImGuiManager::MAX_SOFTWARE_CURSORS; i++)
      ImGuiManager::ClearSoftwareCursor(i);
    InputManager::ClearPadPointerPositions();
  }
};
} // namespace

TEST_F(GunConTest, PollWithoutLightAnswersTheOffscreenPosition)
{
  auto gun = GunCon::Create(0);
  const Answer a = Poll(*gun);
  // After the button word come X and Y, low byte first: 01 00 is X = 1 and 0A 00 is Y = 10.
  EXPECT_EQ(a.bytes, (std::vector<u8>{0xFF, 0x63, 0x5A, 0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00}));
  EXPECT_EQ(a.acks, (std::vector<u8>{1, 1, 1, 1, 1, 1, 1, 1, 0}));

  // Another address, or another command, ends the exchange at once.
  const struct
  {
    u8 first, second;
    std::vector<u8> bytes, acks;
  } refused[] = {
      {0x81, 0x42, {0xFF, 0xFF}, {0, 0}},
      {0x01, 0x43, {0xFF, 0xFF}, {1, 0}},
  };
  for (const auto& r : refused)
  {
    // The poll or the previous row may have left the gun at any step; a refusal does not rewind
    // it.
    gun->ResetTransferState();
    const Answer b = Exchange(*gun, {r.first, r.second});
    EXPECT_EQ(b.bytes, r.bytes) << int(r.first) << " " << int(r.second);
    EXPECT_EQ(b.acks, r.acks) << int(r.first) << " " << int(r.second);
  }
}

TEST_F(GunConTest, ButtonsAndShootOffscreen)
{
  auto gun = GunCon::Create(0);
  // The bind index is not the bit number: binds 0, 1 and 2 clear bits 13, 3 and 14.
  static constexpr struct
  {
    u32 bind;
    u16 word;
  } buttons[] = {{0, 0xDFFF}, {1, 0xFFF7}, {2, 0xBFFF}};
  for (const auto& b : buttons)
  {
    gun->SetBindState(b.bind, 1.0f);
    EXPECT_EQ(gun->GetButtonState(), b.word) << b.bind;
    EXPECT_EQ(gun->GetBindState(b.bind), 1.0f) << b.bind;
    gun->SetBindState(b.bind, 0.49f);
    EXPECT_EQ(gun->GetButtonState(), 0xFFFF) << b.bind;
  }

  // A frontend repeats every control each frame: the trigger stays released for Trigger and pressed for
  // ShootOffscreen while ShootOffscreen is held.
  for (u32 frame = 0; frame < 3; frame++)
  {
    // From the second frame on, this release arrives while ShootOffscreen is still held. The
    // trigger bit must be down again by the time Poll reads it, so byte 4 shows 0xDF, bit 13
    // clear.
    gun->SetBindState(TRIGGER, 0.0f);
    gun->SetBindState(SHOOT_OFFSCREEN, 1.0f);
    const Answer a = Poll(*gun);
    EXPECT_EQ(a.bytes[4], 0xDF) << frame;
    EXPECT_EQ(gun->GetPositionX(), GunCon::OFFSCREEN_X);
    EXPECT_EQ(gun->GetPositionY(), GunCon::OFFSCREEN_Y);
  }
  // Reads 0 even while held; what the control does shows in the trigger bit and the position
  // instead.
  EXPECT_EQ(gun->GetBindState(SHOOT_OFFSCREEN), 0.0f);
  gun->SetBindState(SHOOT_OFFSCREEN, 0.0f);
  EXPECT_EQ(gun->GetButtonState(), 0xFFFF);
}

TEST_F(GunConTest, CrosshairColourText)
{
  // One leading # is dropped and hex digits are read up to the first other character. No digits at
  // all, or a value beyond 32 bits, gives white. Length alone does not matter: ten digits with
  // leading zeros still give 0xAB. Eight digits come through whole, without a cut to 24 bits.
  static constexpr struct
  {
    const char* text;
    u32 color;
  } cases[] = {
      {"#00ff00", 0x00FF00u},  {"ff0000zz", 0xFF0000u},   {"#", 0xFFFFFFu},           {"", 0xFFFFFFu},
      {"zz0000", 0xFFFFFFu},   {"#123456789", 0xFFFFFFu}, {"#00000000ab", 0xABu},     {"#aabbcc", 0xAABBCCu},
      {"##aabbcc", 0xFFFFFFu}, {"-1", 0xFFFFFFu},         {"#FFFFFFFF", 0xFFFFFFFFu},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GunCon::ParseCrosshairColor(c.text), c.color) << c.text;
}

TEST_F(GunConTest, BeamTicksCountAnEightMegahertzClock)
{
  // The divisor is the video clock over 8 MHz, and the result is cut off, not rounded: 2000 /
  // 6.711647 is about 297.99 and gives 297.
  static constexpr struct
  {
    u32 ticks, hz;
    u16 x;
  } cases[] = {
      {2000, GPU::NTSC_VIDEO_CLOCK, 297}, // 2000 / 6.711647
      {0, GPU::NTSC_VIDEO_CLOCK, 0},
      {3412, GPU::NTSC_VIDEO_CLOCK, 508},
      {2000, GPU::PAL_VIDEO_CLOCK, 300}, // 2000 / 6.650428
  };
  for (const auto& c : cases)
    EXPECT_EQ(GunCon::BeamTicksToX(c.ticks, c.hz), c.x) << c.ticks << " " << c.hz;
}

TEST_F(GunConTest, SettingsAndSoftwareCursor)
{
  MemorySettingsInterface si;
  {
    // The inner scope destroys the gun before the cursor is checked again.
    auto gun = GunCon::Create(1);
    gun->LoadSettings(si, "Pad2", true);
    const GunCon::Sight& sight = gun->GetSight();
    EXPECT_EQ(sight.GetXScale(), 1.0f);
    EXPECT_EQ(sight.GetCrosshairPath(), Path::Combine(EmuFolders::Resources, "images/crosshair.png"));
    EXPECT_EQ(sight.GetCrosshairScale(), 1.0f);
    EXPECT_EQ(sight.GetCrosshairColor(), 0xFFFFFFu);
    EXPECT_FALSE(sight.HasRelativeAiming());
    // Pad 1 uses pointer 0, the host's, because no relative bind is set.
    EXPECT_EQ(gun->GetSoftwarePointerIndex(), 0u);
    EXPECT_TRUE(ImGuiManager::HasSoftwareCursor(0));
  }
  // The host pointer's cursor goes with the gun.
  EXPECT_FALSE(ImGuiManager::HasSoftwareCursor(0));

  si.SetStringValue("Pad3", "RelativeLeft", "Keyboard/Left");
  si.SetStringValue("Pad3", "CrosshairImagePath", "/somewhere/cross.png");
  si.SetFloatValue("Pad3", "CrosshairScale", 2.5f);
  si.SetFloatValue("Pad3", "XScale", 3.0f);
  si.SetStringValue("Pad3", "CrosshairColor", "#102030");
  {
    auto gun = GunCon::Create(2);
    gun->LoadSettings(si, "Pad3", true);
    const GunCon::Sight& sight = gun->GetSight();
    EXPECT_TRUE(sight.HasRelativeAiming());
    EXPECT_EQ(sight.GetXScale(), 3.0f); // not clamped
    EXPECT_EQ(sight.GetCrosshairPath(), "/somewhere/cross.png");
    EXPECT_EQ(sight.GetCrosshairScale(), 2.5f);
    EXPECT_EQ(sight.GetCrosshairColor(), 0x102030u);
    // With relative aiming the index is the pad number plus one, since 0 belongs to the host
    // pointer: pad 2 gives 3.
    EXPECT_EQ(gun->GetSoftwarePointerIndex(), 3u);
    EXPECT_TRUE(gun->CanUseSoftwareCursor());
    EXPECT_TRUE(ImGuiManager::HasSoftwareCursor(3));
    EXPECT_FALSE(ImGuiManager::HasSoftwareCursor(0));

    // Without relative aiming the cursor moves back to the host pointer's.
    si.DeleteValue("Pad3", "RelativeLeft");
    gun->LoadSettings(si, "Pad3", false);
    EXPECT_FALSE(ImGuiManager::HasSoftwareCursor(3));
    EXPECT_TRUE(ImGuiManager::HasSoftwareCursor(0));
  }

  // Multitap pads 4 to 7 have no cursor slot of their own.
  si.SetStringValue("Pad6", "RelativeUp", "Keyboard/Up");
  auto gun = GunCon::Create(5);
  gun->LoadSettings(si, "Pad6", true);
  // The index is still pad + 1 where no cursor slot exists, so CanUseSoftwareCursor has to be
  // asked before it is used as one.
  EXPECT_EQ(gun->GetSoftwarePointerIndex(), 6u);
  EXPECT_FALSE(gun->CanUseSoftwareCursor());
}

TEST_F(GunConTest, RelativeAimingStartsAtTheWindowCentre)
{
  auto device = std::make_unique<FakeGPUDevice>();
  device->MutableWindowInfo().width = 800;
  device->MutableWindowInfo().height = 600;
  g_gpu_device = std::move(device);
  // WindowResized takes no size, so the device must be installed with its 800 by 600 window first.
  ImGuiManager::WindowResized();

  MemorySettingsInterface si;
  si.SetStringValue("Pad1", "RelativeLeft", "Keyboard/Left");
  auto gun = GunCon::Create(0);
  gun->LoadSettings(si, "Pad1", true);
  // Wherever the host pointer is.
  InputManager::UpdatePointerAbsolutePosition(0, 10.0f, 20.0f);
  EXPECT_EQ(gun->GetSight().GetAimPoint(), (std::pair<float, float>(400.0f, 300.0f)));

  // The rows build on each other, as a bind keeps its last value. An axis runs from the centre by
  // half the window times the value: Up at 0.5 gives 300 - 150 = 150. Opposite binds do not cancel
  // out: in the last row Up is still at 0.5, yet Down at 0.5 gives 450, not 300.
  static constexpr struct
  {
    GunCon::Bind bind;
    float value;
    float x, y;
  } moves[] = {
      {GunCon::Bind::RelativeRight, 1.0f, 800.0f, 300.0f}, {GunCon::Bind::RelativeUp, 0.5f, 800.0f, 150.0f},
      {GunCon::Bind::RelativeRight, 0.0f, 400.0f, 150.0f}, {GunCon::Bind::RelativeLeft, 1.0f, 0.0f, 150.0f},
      {GunCon::Bind::RelativeDown, 0.5f, 0.0f, 450.0f},
  };
  for (const auto& m : moves)
  {
    gun->SetBindState(static_cast<u32>(m.bind), m.value);
    EXPECT_EQ(gun->GetSight().GetAimPoint(), (std::pair<float, float>(m.x, m.y))) << static_cast<int>(m.bind);
  }

  // The gun goes while the device still exists, as its destructor removes its cursor. The last
  // call keeps the window size from carrying over into later tests.
  gun.reset();
  g_gpu_device.reset();
  ImGuiManager::WindowResized();
}

TEST_F(GunConTest, EachGunAimsWithItsOwnPad)
{
  auto first = GunCon::Create(0);
  auto second = GunCon::Create(1);
  InputManager::UpdatePointerAbsolutePosition(0, 5.0f, 6.0f);
  // No pad position has been reported yet, so the second gun falls back to the host pointer.
  EXPECT_EQ(second->GetSight().GetAimPoint(), (std::pair<float, float>(5.0f, 6.0f)));

  InputManager::UpdatePadPointerPosition(0, 10.0f, 20.0f);
  InputManager::UpdatePadPointerPosition(1, 30.0f, 40.0f);
  EXPECT_EQ(first->GetSight().GetAimPoint(), (std::pair<float, float>(10.0f, 20.0f)));
  EXPECT_EQ(second->GetSight().GetAimPoint(), (std::pair<float, float>(30.0f, 40.0f)));
}

TEST_F(GunConTest, SaveState)
{
  auto gun = GunCon::Create(0);
  gun->SetBindState(TRIGGER, 1.0f);
  // Stops after six of nine bytes, with the low byte of X sent, so the high byte is next.
  Exchange(*gun, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00});

  std::vector<u8> buffer(64);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(gun->DoState(sw, true));
  // Button word, X and Y at two bytes each, plus one byte for the transfer step.
  EXPECT_EQ(sw.GetPosition(), 7u);
  buffer.resize(sw.GetPosition());

  // The exchange goes on where it was; the input state is taken only when asked for.
  for (const bool apply : {true, false})
  {
    auto other = GunCon::Create(0);
    StateWrapper rd(std::span<const u8>(buffer), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
    ASSERT_TRUE(other->DoState(rd, apply));
    EXPECT_EQ(other->GetButtonState(), apply ? 0xDFFF : 0xFFFF);
    EXPECT_EQ(other->GetPositionX(), apply ? GunCon::OFFSCREEN_X : 0);
    u8 out = 0;
    // The acknowledge shows that the step was restored in both cases: a gun at its first step
    // would refuse 0x00.
    EXPECT_TRUE(other->Transfer(0x00, &out));
    EXPECT_EQ(out, 0x00); // X high byte
  }
}

TEST_F(GunConTest, Registry)
{
  const Controller::ControllerInfo* info = Controller::GetControllerInfo(ControllerType::GunCon);
  ASSERT_EQ(info, &GunCon::INFO);
  EXPECT_EQ(info->num_bindings, 8u);
  EXPECT_EQ(info->num_settings, 4u);
  EXPECT_STREQ(info->bindings[1].name, "ShootOffscreen");
  // Row position and bind index differ: this is row 1, while bind index 1 is the button on bit 3.
  EXPECT_EQ(info->bindings[1].bind_index, SHOOT_OFFSCREEN);
  EXPECT_EQ(info->bindings[1].generic_mapping, GenericInputBinding::L2);
  EXPECT_STREQ(info->settings[2].default_value, "#ffffff");
  EXPECT_EQ(Controller::Create(ControllerType::GunCon, 3)->GetType(), ControllerType::GunCon);
  EXPECT_EQ(Controller::Create(ControllerType::GunCon, 3)->GetIndex(), 3u);
}
