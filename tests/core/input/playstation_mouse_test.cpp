/*
 * Drives the mouse through whole pad polls and checks the bytes it answers, then checks its save
 * states. Movement enters through SetBindState, gathers in an accumulator per axis, and leaves
 * with a poll as one signed byte per axis, while the part not sent stays for the next poll. The
 * state test reads a version 59 layout, then carries the accumulator from one mouse to another in
 * the current layout.
 */
#include "core/input/playstation_mouse.h"

#include "common/memory_settings_interface.h"

#include "util/state_wrapper.h"

#include "core/system/system.h"

#include "support/pad_exchange.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<u8> Poll(Controller& c)
{
  // The zero bytes clock out the rest of the reply: bytes 1 and 2 are the ID, 3 and 4 the buttons,
  // 5 and 6 the X and Y deltas.
  return Transact(c, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00}).out;
}

constexpr u32 X = static_cast<u32>(PlayStationMouse::Bind::PointerX);
constexpr u32 Y = static_cast<u32>(PlayStationMouse::Bind::PointerY);
} // namespace

TEST(PlayStationMouse, AnswersWithButtons)
{
  auto mouse = PlayStationMouse::Create(0);
  EXPECT_EQ(Poll(*mouse), (std::vector<u8>{0xFF, 0x12, 0x5A, 0xFF, 0xFF, 0x00, 0x00}));
  mouse->SetBindState(static_cast<u32>(PlayStationMouse::Bind::Left), 1.0f);
  // Buttons are active low, so pressing Left clears bit 3 of this byte: 0xFF becomes 0xF7.
  EXPECT_EQ(Poll(*mouse)[4], 0xF7);
  EXPECT_EQ(mouse->GetBindState(0), 1.0f);
}

TEST(PlayStationMouse, DeltasKeepTheirRest)
{
  // The byte sent is the scaled movement rounded down and clamped to -128..127. So -0.5 sends -1
  // (0xFF) and keeps -0.5 + 1 = 0.5, and 300 sends 127 and keeps 173.
  static constexpr struct
  {
    u32 bind;
    float sensitivity;
    float accumulated;
    u8 sent;
    float kept;
  } cases[] = {
      {X, 1.0f, 2.5f, 2, 0.5f},   {X, 1.0f, -0.5f, 0xFF, 0.5f},      {Y, 1.0f, 300.0f, 127, 173.0f},
      {Y, 2.0f, 10.0f, 20, 0.0f}, {X, 1.0f, -300.0f, 0x80, -172.0f},
  };
  for (const auto& c : cases)
  {
    auto mouse = PlayStationMouse::Create(0);
    MemorySettingsInterface si;
    si.SetFloatValue("Pad1", (c.bind == X) ? "SensitivityX" : "SensitivityY", c.sensitivity);
    mouse->LoadSettings(si, "Pad1", false);
    mouse->SetBindState(c.bind, c.accumulated);
    const std::vector<u8> poll = Poll(*mouse);
    EXPECT_EQ(poll[(c.bind == X) ? 5 : 6], c.sent) << c.accumulated;
    EXPECT_FLOAT_EQ((c.bind == X) ? mouse->GetAccumulatedX() : mouse->GetAccumulatedY(), c.kept) << c.accumulated;
  }

  // The rest stays over a poll without movement.
  auto mouse = PlayStationMouse::Create(0);
  mouse->SetBindState(X, 2.5f);
  Poll(*mouse);
  EXPECT_EQ(Poll(*mouse)[5], 0);
  EXPECT_FLOAT_EQ(mouse->GetAccumulatedX(), 0.5f);
}

TEST(PlayStationMouse, OlderStatesDropTheirTwoBytes)
{
  auto mouse = PlayStationMouse::Create(0);
  mouse->SetBindState(X, 3.5f);

  std::vector<u8> buffer(16);
  {
    StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, 59);
    // Bit 11 is clear, which reads back as Left being pressed.
    u16 buttons = 0xF7FF;
    u8 old_delta = 7, state = 0;
    sw.Do(&buttons);
    sw.Do(&old_delta);
    sw.Do(&old_delta);
    sw.Do(&state);
    buffer.resize(sw.GetPosition());
  }
  StateWrapper rd(std::span<const u8>(buffer), StateWrapper::Mode::Read, 59);
  ASSERT_TRUE(mouse->DoState(rd, true));
  // Both delta bytes must be consumed, or the fields after them would be read from the wrong
  // place. Their value 7 is dropped, and the accumulator keeps its 3.5.
  EXPECT_EQ(rd.GetPosition(), buffer.size());
  EXPECT_FLOAT_EQ(mouse->GetAccumulatedX(), 3.5f);
  EXPECT_EQ(mouse->GetBindState(0), 1.0f);

  // Current states carry the accumulators.
  std::vector<u8> current(32);
  StateWrapper sw(std::span<u8>(current), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(mouse->DoState(sw, true));
  current.resize(sw.GetPosition());
  auto other = PlayStationMouse::Create(0);
  StateWrapper rd2(std::span<const u8>(current), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(other->DoState(rd2, true));
  EXPECT_FLOAT_EQ(other->GetAccumulatedX(), 3.5f);
}
