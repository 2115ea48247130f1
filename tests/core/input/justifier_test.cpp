/*
 * Checks the Justifier light gun from two sides: alone, by feeding bytes straight to Transfer, and
 * inside a booted machine, where a guest program records the interrupts it receives. The first
 * tests run without a GPU and cover the poll answer, the timed off-screen shot, settings loading,
 * tick scaling and save states. The program tests aim through a fixed 640 x 480 window, run the
 * guest to its end mark, then compare its records in RAM with the beam positions the fixture took
 * at each pulse. Pointer positions, cursors and seam hooks are global, so the fixtures reset them
 * around every test.
 */
#include "core/input/justifier.h"

#include "common/memory_settings_interface.h"

#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/state_wrapper.h"

#include "core/gpu/gpu.h"
#include "core/hw/interrupt_controller.h"
#include "core/input/pad.h"
#include "core/seams/border_overlay_seam.h"
#include "core/seams/seam.h"
#include "core/seams/spu_seams.h"
#include "core/system/setting_info.h"
#include "core/system/system.h"
#include "core/system/system_fixture.h"

#include "programs/lightgun_irq/lightgun_irq.h"
#include "programs/test_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace
{
// One entry per byte sent: bytes holds the reply and acks holds 1 if Transfer returned true, else
// 0. The flags are u8 so they can be compared with a plain byte list.
struct Answer
{
  std::vector<u8> bytes;
  std::vector<u8> acks;
};

Answer Exchange(Controller& c, std::initializer_list<u8> in)
{
  // The exchange goes on after a refused byte, so acks shows exactly where the gun stopped
  // answering. The out byte starts at 0 for each transfer, so an earlier reply can't be mistaken
  // for a new one.
  Answer a;
  for (const u8 byte : in)
  {
    u8 out = 0;
    a.acks.push_back(c.Transfer(byte, &out) ? 1 : 0);
    a.bytes.push_back(out);
  }
  return a;
}

Answer Poll(Controller& c)
{
  // Five bytes make one full poll. The last two replies are the button word, low byte first, so
  // bytes[4] carries bits 8 to 15 and its mask 0x80 is bit 15, the trigger. Buttons are active
  // low: a clear bit means pressed.
  return Exchange(c, {0x01, 0x42, 0x00, 0x00, 0x00});
}

constexpr u32 TRIGGER = static_cast<u32>(Justifier::Bind::Trigger);
constexpr u32 SHOOT_OFFSCREEN = static_cast<u32>(Justifier::Bind::ShootOffscreen);

class JustifierTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // These tests need no machine. A GPU left over from another test would let a gun convert its
    // aim and schedule events, so its absence is a precondition.
    ASSERT_EQ(g_gpu, nullptr);
    InputManager::ClearPadPointerPositions();
  }

  void TearDown() override
  {
    // Software cursors outlive the gun objects that may have set them, so each slot is emptied for
    // the next test.
    for (u32 i = 0; i < ImGuiManager::MAX_SOFTWARE_CURSORS; i++)
      ImGuiManager::ClearSoftwareCursor(i);
  }
};
} // namespace

TEST_F(JustifierTest, EveryByteIsAcknowledged)
{
  auto gun = Justifier::Create(0);
  const Answer a = Poll(*gun);
  EXPECT_EQ(a.bytes, (std::vector<u8>{0xFF, 0x31, 0x5A, 0xFF, 0xFF}));
  EXPECT_EQ(a.acks, (std::vector<u8>{1, 1, 1, 1, 1}));

  // After the button word the gun is idle again: another byte is refused, and a second poll answers the same.
  EXPECT_EQ(Exchange(*gun, {0x00}).acks, (std::vector<u8>{0}));
  // This poll starts at 0x42 without the leading 0x01, and the gun still answers with its ID and
  // button word.
  EXPECT_EQ(Exchange(*gun, {0x42, 0x00, 0x00, 0x00}).bytes, (std::vector<u8>{0x31, 0x5A, 0xFF, 0xFF}));

  // Each bind clears one bit of the idle word 0xFFFF: bind 0 clears bit 15 (0x7FFF), bind 1 bit 3
  // (0xFFF7) and bind 2 bit 14 (0xBFFF). Each is released before the next, so the words don't add
  // up.
  static constexpr struct
  {
    u32 bind;
    u16 word;
  } buttons[] = {{0, 0x7FFF}, {1, 0xFFF7}, {2, 0xBFFF}};
  for (const auto& b : buttons)
  {
    gun->SetBindState(b.bind, 1.0f);
    EXPECT_EQ(gun->GetButtonState(), b.word) << b.bind;
    EXPECT_EQ(gun->GetBindState(b.bind), 1.0f) << b.bind;
    gun->SetBindState(b.bind, 0.0f);
  }
  EXPECT_EQ(gun->GetButtonState(), 0xFFFF);
}

TEST_F(JustifierTest, OffscreenShotIsATimedRunOfPolls)
{
  MemorySettingsInterface si;
  auto gun = Justifier::Create(0);
  gun->LoadSettings(si, "Pad1", true);

  // As a frontend drives it: every control each frame, ShootOffscreen held all along, the trigger bound released.
  std::vector<bool> pressed;
  for (u32 poll = 0; poll < 20; poll++)
  {
    // The trigger release comes on every pass, also in the middle of the shot. It must not cancel
    // the trigger that the shot itself holds down. Repeating 1.0 on the held off-screen bind must
    // not restart the countdown either.
    gun->SetBindState(TRIGGER, 0.0f);
    gun->SetBindState(SHOOT_OFFSCREEN, 1.0f);
    const Answer a = Poll(*gun);
    pressed.push_back((a.bytes[4] & 0x80) == 0);
    // The default shot takes 15 polls: 5 out of bounds, 5 with the trigger held and 5 released.
    // The aim has to stay invalid through all three phases, not just while the trigger is down.
    if (poll < 15)
    {
      EXPECT_FALSE(gun->IsPositionValid()) << poll;
    }
  }
  const std::vector<bool> expected = {false, false, false, false, false, true,  true,  true,  true,  true,
                                      false, false, false, false, false, false, false, false, false, false};
  EXPECT_EQ(pressed, expected);
  EXPECT_EQ(gun->GetOffscreenCountdown(), 0u);

  // A new press starts a new shot.
  gun->SetBindState(SHOOT_OFFSCREEN, 0.0f);
  // Only the change from released to pressed starts a shot, which is why the bind is set to 0
  // first. The countdown is then back at its full 5 + 5 + 5 = 15.
  gun->SetBindState(SHOOT_OFFSCREEN, 1.0f);
  EXPECT_EQ(gun->GetOffscreenCountdown(), 15u);
}

TEST_F(JustifierTest, LoaderValues)
{
  const Controller::ControllerInfo* info = Controller::GetControllerInfo(ControllerType::Justifier);
  ASSERT_EQ(info, &Justifier::INFO);
  ASSERT_EQ(info->num_settings, 10u);
  ASSERT_EQ(info->num_bindings, 8u);
  EXPECT_STREQ(info->settings[0].name, "CrosshairImagePath");
  EXPECT_STREQ(info->bindings[2].name, "Start");
  // The row order is not the bind order: Start is the third row but has bind index 1, so code must
  // go through bind_index and not the array position.
  EXPECT_EQ(info->bindings[2].bind_index, 1u);

  // The rows show -14 and -8; a missing key loads -12 and -6.
  const auto row = [info](std::string_view key)
  {
    // The key has to match an existing row, as the search result is dereferenced directly.
    return *std::find_if(info->settings, info->settings + info->num_settings,
                         [key](const SettingInfo& s) { return key == s.name; });
  };
  EXPECT_EQ(row("FirstLineOffset").IntegerDefaultValue(), -14);
  EXPECT_EQ(row("LastLineOffset").IntegerDefaultValue(), -8);
  EXPECT_EQ(row("TickOffset").IntegerDefaultValue(), 50);

  MemorySettingsInterface si;
  auto gun = Justifier::Create(0);
  gun->LoadSettings(si, "Pad1", true);
  EXPECT_EQ(gun->GetFirstLineOffset(), -12);
  EXPECT_EQ(gun->GetLastLineOffset(), -6);
  EXPECT_EQ(gun->GetTickOffset(), 50);

  // The values are given as strings to reach beyond the target types. Line offsets are clamped to
  // s8, so -500 loads as -128 and 300 as 127; the tick offset is clamped to s16, so 40000 loads as
  // 32767. A plain cast would wrap instead, turning 300 into 44.
  static constexpr struct
  {
    const char* first;
    const char* last;
    const char* tick;
    s8 first_offset, last_offset;
    s16 tick_offset;
  } cases[] = {
      {"-20", "-3", "-75", -20, -3, -75},
      {"-500", "300", "40000", -128, 127, 32767},
      {"7", "0", "-40000", 7, 0, -32768},
  };
  for (const auto& c : cases)
  {
    si.SetStringValue("Pad1", "FirstLineOffset", c.first);
    si.SetStringValue("Pad1", "LastLineOffset", c.last);
    si.SetStringValue("Pad1", "TickOffset", c.tick);
    gun->LoadSettings(si, "Pad1", false);
    EXPECT_EQ(gun->GetFirstLineOffset(), c.first_offset) << c.first;
    EXPECT_EQ(gun->GetLastLineOffset(), c.last_offset) << c.last;
    EXPECT_EQ(gun->GetTickOffset(), c.tick_offset) << c.tick;
  }

  // O polls out of bounds, then T polls with the trigger held, then R polls released; a run without release polls
  // lets go at the next poll, one without trigger polls pulls nothing.
  static constexpr struct
  {
    s32 oob, trigger, release;
    std::array<bool, 8> pressed;
  } runs[] = {
      {2, 3, 1, {false, false, true, true, true, false, false, false}},
      {0, 2, 0, {true, true, false, false, false, false, false, false}},
      {1, 0, 2, {false, false, false, false, false, false, false, false}},
      {0, 1, 1, {true, false, false, false, false, false, false, false}},
  };
  for (const auto& r : runs)
  {
    si.SetIntValue("Pad1", "OffscreenOOBFrames", r.oob);
    si.SetIntValue("Pad1", "OffscreenTriggerFrames", r.trigger);
    si.SetIntValue("Pad1", "OffscreenReleaseFrames", r.release);
    gun->LoadSettings(si, "Pad1", false);
    // The settings are loaded before the press, because the press is what starts the run. Eight
    // polls outlast the longest case, 2 + 3 + 1 = 6, so the trailing entries also show that the
    // run ends.
    gun->SetBindState(SHOOT_OFFSCREEN, 1.0f);
    std::array<bool, 8> pressed{};
    for (bool& p : pressed)
      p = (Poll(*gun).bytes[4] & 0x80) == 0;
    // Without this release the next case would see no new press and start no shot.
    gun->SetBindState(SHOOT_OFFSCREEN, 0.0f);
    EXPECT_EQ(pressed, r.pressed) << r.oob << " " << r.trigger << " " << r.release;
  }
}

TEST_F(JustifierTest, TickOffsetAtTheOverclockedRate)
{
  // Inexact results round away from zero on both sides: 10 * 4 / 3 = 13.3 gives 14, and -50 * 4 /
  // 3 = -66.7 gives -67. The 14 rules out rounding to nearest or down, and the -67 rules out
  // rounding up.
  static constexpr struct
  {
    s32 offset;
    u32 numerator, denominator;
    s32 scaled;
  } cases[] = {
      {50, 1, 1, 50}, {50, 3, 2, 75}, {10, 4, 3, 14}, {-50, 3, 2, -75}, {-50, 4, 3, -67}, {0, 5, 1, 0},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(Justifier::ScaleTickOffset(c.offset, c.numerator, c.denominator), c.scaled)
        << c.offset << " " << c.numerator << "/" << c.denominator;
  }
}

TEST_F(JustifierTest, EventPerPadAndSaveState)
{
  for (u32 pad = 0; pad < 8; pad++)
  {
    auto gun = Justifier::Create(pad);
    EXPECT_EQ(gun->GetIRQEvent().GetName(), "Justifier IRQ P" + std::to_string(pad));
    EXPECT_FALSE(gun->GetIRQEvent().IsActive());
  }

  auto gun = Justifier::Create(0);
  gun->SetBindState(TRIGGER, 1.0f);
  gun->SetBindState(SHOOT_OFFSCREEN, 1.0f);
  // Two bytes leave the gun in the middle of a poll, with the ID sent and the button word still
  // due. The shot has already counted one poll here, which is why 14 and not 15 is restored below.
  Exchange(*gun, {0x42, 0x00});

  std::vector<u8> buffer(64);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(gun->DoState(sw, true));
  // The serialized size is part of the save state layout. A change to it means that states written
  // before can no longer be read the same way.
  EXPECT_EQ(sw.GetPosition(), 11u);
  buffer.resize(sw.GetPosition());

  // With apply false the button state and countdown keep their fresh values, but the position in
  // the transfer is restored all the same. Both passes therefore continue with the button word;
  // only the trigger bit in its high byte differs, 0x7F against 0xFF.
  for (const bool apply : {true, false})
  {
    auto other = Justifier::Create(0);
    StateWrapper rd(std::span<const u8>(buffer), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
    ASSERT_TRUE(other->DoState(rd, apply));
    EXPECT_EQ(other->GetButtonState(), apply ? 0x7FFF : 0xFFFF);
    EXPECT_EQ(other->GetOffscreenCountdown(), apply ? 14u : 0u);
    // Without a valid position nothing is scheduled.
    EXPECT_FALSE(other->GetIRQEvent().IsActive());
    u8 out = 0;
    EXPECT_TRUE(other->Transfer(0x00, &out));
    EXPECT_EQ(out, 0xFF); // button word low byte
    EXPECT_TRUE(other->Transfer(0x00, &out));
    EXPECT_EQ(out, apply ? 0x7F : 0xFF);
  }
}

// QB_REAL in the fixture needs this declaration to reach the real function behind the hook.
QB_SEAM_DECLARE(InterruptController_SetLineState, void, (InterruptController::IRQ irq, bool state));

namespace
{
// The lightgun_irq program with a Justifier on connector 1, aimed through a 640 x 480 window.
class JustifierProgramTest : public SystemFixture
{
protected:
  struct Pulse
  {
    u32 ticks, line;
  };

  void SetUp() override
  {
    SystemFixture::SetUp();
    LinkSeams::border_screen_rect = [](s32, s32) { return GSVector4i(0, 0, 640, 480); };
    // Where the beam is at each pulse.
    SPUSeams::hooks.set_line_state = [this](InterruptController::IRQ irq, bool state)
    {
      if (irq == InterruptController::IRQ::Lightgun && state)
      {
        Pulse p;
        // The beam is read before the call is forwarded, so the position is that of the pulse
        // itself. Forwarding is essential: without it the guest would get no interrupt and its
        // records would stay empty.
        g_gpu->GetBeamPosition(&p.ticks, &p.line);
        m_pulses.push_back(p);
      }
      QB_REAL(InterruptController_SetLineState)(irq, state);
    };
  }

  void TearDown() override
  {
    // The hook captures this fixture, so it has to be removed before the object goes away, or a
    // later line change would write through a dangling pointer.
    SPUSeams::hooks.set_line_state = nullptr;
    LinkSeams::border_screen_rect = nullptr;
    InputManager::ClearPadPointerPositions();
    SystemFixture::TearDown();
  }

  // Records lie back to back in guest RAM, one per frame; offset is the byte position of a field
  // inside the record.
  static u32 Record(u32 frame, u32 offset)
  {
    return ReadRAMWord(LIGHTGUN_IRQ_RECORDS_ADDR + frame * LIGHTGUN_IRQ_RECORD_SIZE + offset);
  }

  Justifier* Boot(const MemorySettingsInterface& si = {})
  {
    BootTestProgram("lightgun_irq");
    auto gun = Justifier::Create(0);
    // The pointer is taken before the move, because Pad owns the gun afterwards. It is valid only
    // while that controller stays in slot 0.
    Justifier* ret = gun.get();
    gun->LoadSettings(si, "Pad1", true);
    Pad::SetController(0, std::move(gun));
    return ret;
  }

  void RunToDone()
  {
    ASSERT_EQ(RunUntilRAMWord(LIGHTGUN_IRQ_DONE_ADDR, LIGHTGUN_IRQ_DONE_VALUE, 100), LIGHTGUN_IRQ_DONE_VALUE);
  }

  // The window position that the beam conversion puts on the line, half way across the picture.
  static std::pair<float, float> WindowPointOnLine(u32 line, u32* ticks)
  {
    // The conversion is searched instead of inverted: quarter-pixel steps give 1920 samples down
    // the window, and the first one on the wanted line wins. ticks is written only on a hit.
    for (float y = 0.0f; y < 480.0f; y += 0.25f)
    {
      float dx, dy;
      u32 t, l;
      g_gpu->ConvertScreenCoordinatesToDisplayCoordinates(320.0f, y, &dx, &dy);
      if (g_gpu->ConvertDisplayCoordinatesToBeamTicksAndLines(dx, dy, 1.0f, &t, &l) && l == line)
      {
        *ticks = t;
        return {320.0f, y};
      }
    }
    ADD_FAILURE() << "no window position reaches line " << line;
    return {0.0f, 0.0f};
  }

  std::vector<Pulse> m_pulses;
};
} // namespace

TEST_F(JustifierProgramTest, PulsesOncePerLineOverTheBandEachFrame)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  u32 aimed_ticks = 0;
  // This has to follow Boot, as the conversion depends on the GPU of the running machine.
  const auto [x, y] = WindowPointOnLine(100, &aimed_ticks);
  InputManager::UpdatePadPointerPosition(0, x, y);
  RunToDone();

  const u32 total = g_gpu->GetCRTCWrapLine();
  const u32 vblank_line = g_gpu->crtc_state.vertical_display_end;
  for (u32 frame = 0; frame < LIGHTGUN_IRQ_FRAMES; frame++)
  {
    // Every byte of the poll is acknowledged; the sixth finds the gun idle.
    EXPECT_EQ(Record(frame, LIGHTGUN_IRQ_RECORD_ANSWER_SIZE), 6u) << frame;
    // The first four replies FF 31 5A FF, read as one little-endian word.
    EXPECT_EQ(Record(frame, LIGHTGUN_IRQ_RECORD_ANSWER), 0xFF5A31FFu) << frame;
    // Lines 88 to 94 (100 - 12 to 100 - 6), one pulse each, counted from the blank that began on vblank_line.
    ASSERT_EQ(Record(frame, LIGHTGUN_IRQ_RECORD_PULSES), 7u) << frame;
    const u32 vblank_count = Record(frame, LIGHTGUN_IRQ_RECORD_VBLANK_COUNT);
    for (u32 i = 0; i < 7; i++)
    {
      // The mask keeps the difference right when the 16-bit count wraps: 0x004F - 0xFFF0 gives
      // 0x5F. With a wrap line of 263 and a blank at 256, for instance, the first pulse would be
      // expected 263 - 256 + 88 = 95 lines after the blank.
      const u32 lines = (Record(frame, LIGHTGUN_IRQ_RECORD_PULSE_COUNTS + i * 4) - vblank_count) & 0xFFFFu;
      EXPECT_EQ(lines, 88 + i + total - vblank_line) << frame << " pulse " << i;
    }
  }

  // The machine may run a little past the program's last frame.
  ASSERT_GE(m_pulses.size(), 7u * LIGHTGUN_IRQ_FRAMES);
  // Frames beyond the last recorded one must also be whole bands of seven, or the modulo in the
  // loop below would drift.
  EXPECT_EQ(m_pulses.size() % 7, 0u);
  for (size_t i = 0; i < m_pulses.size(); i++)
  {
    EXPECT_EQ(m_pulses[i].line, 88 + i % 7) << i;
    // The event runs on the first system tick at or after the aimed one (a system tick is about 1.6 video ticks).
    EXPECT_GE(m_pulses[i].ticks, aimed_ticks + 50) << i;
    EXPECT_LE(m_pulses[i].ticks, aimed_ticks + 52) << i;
  }
}

TEST_F(JustifierProgramTest, AimOutsideThePictureRaisesNothing)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  // A negative window position lies outside the picture, so the gun has no line to schedule pulses
  // on.
  InputManager::UpdatePadPointerPosition(0, -1.0f, -1.0f);
  RunToDone();
  for (u32 frame = 0; frame < LIGHTGUN_IRQ_FRAMES; frame++)
    EXPECT_EQ(Record(frame, LIGHTGUN_IRQ_RECORD_PULSES), 0u) << frame;
  EXPECT_TRUE(m_pulses.empty());
}

TEST_F(JustifierProgramTest, ABandOfOneLinePulsesOncePerFrame)
{
  QB_REQUIRE_TEST_PROGRAMS();
  // Offsets that reach above the displayed lines: both ends of the band are held on the first one.
  MemorySettingsInterface si;
  si.SetIntValue("Pad1", "FirstLineOffset", -60);
  si.SetIntValue("Pad1", "LastLineOffset", -50);
  Justifier* gun = Boot(si);
  u32 aimed_ticks = 0;
  // Aiming 10 lines below the visible start puts the band 50 to 40 lines above that start before
  // it is clamped. Both ends land on the same line, and that must still give one pulse, not none
  // and not eleven.
  const auto [x, y] = WindowPointOnLine(g_gpu->crtc_state.vertical_visible_start + 10, &aimed_ticks);
  InputManager::UpdatePadPointerPosition(0, x, y);
  RunToDone();
  EXPECT_EQ(gun->GetIRQFirstLine(), g_gpu->crtc_state.vertical_display_start);
  EXPECT_EQ(gun->GetIRQLastLine(), g_gpu->crtc_state.vertical_display_start);
  for (u32 frame = 0; frame < LIGHTGUN_IRQ_FRAMES; frame++)
    EXPECT_EQ(Record(frame, LIGHTGUN_IRQ_RECORD_PULSES), 1u) << frame;
  ASSERT_GE(m_pulses.size(), LIGHTGUN_IRQ_FRAMES);
  for (u32 i = 0; i < LIGHTGUN_IRQ_FRAMES; i++)
    EXPECT_EQ(m_pulses[i].line, g_gpu->crtc_state.vertical_display_start) << i;
}
