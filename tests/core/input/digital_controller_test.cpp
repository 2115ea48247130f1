/*
 * Plays the console's side of the serial exchange with a DigitalController and checks its replies
 * and acknowledges, then its settings, host input, save states and binding rows. Transact feeds
 * bytes to the pad from whatever step it is at, so the outcome of one exchange depends on how the
 * one before it ended. Buttons are active low: a held button clears its bit in a 16-bit word,
 * which goes out low byte first.
 */
#include "core/input/digital_controller.h"

#include "common/memory_settings_interface.h"

#include "util/state_wrapper.h"

#include "core/seams/link_seams.h"
#include "core/system/setting_info.h"

#include "support/pad_exchange.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

TEST(DigitalController, ReadsButtons)
{
  auto pad = DigitalController::Create(0);
  const Exchange ex = Transact(*pad, {0x01, 0x42, 0x00, 0x00, 0x00});
  EXPECT_EQ(ex.out, (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
  // The last byte gets no acknowledge although its data is valid; that marks the end of the
  // exchange.
  EXPECT_EQ(ex.ack, (std::vector<bool>{true, true, true, true, false}));

  // The exchange starts over afterwards.
  EXPECT_EQ(Transact(*pad, {0x01, 0x42, 0x00, 0x00, 0x00}).out, ex.out);
}

TEST(DigitalController, RefusesOtherBytes)
{
  auto pad = DigitalController::Create(0);
  EXPECT_EQ(Transact(*pad, {0x81}).ack, (std::vector<bool>{false}));

  // A refused command keeps the second step until the port resets the transfer.
  const Exchange ex = Transact(*pad, {0x01, 0x43, 0x42});
  EXPECT_EQ(ex.out, (std::vector<u8>{0xFF, 0xFF, 0x41}));
  EXPECT_EQ(ex.ack, (std::vector<bool>{true, false, true}));
  // The reset puts the pad back to waiting for 0x01, so the 0x42 that was accepted above is now
  // refused.
  pad->ResetTransferState();
  EXPECT_EQ(Transact(*pad, {0x42}).ack, (std::vector<bool>{false}));
}

TEST(DigitalController, Variants)
{
  // The boolean counts only while "ControllerVariant" is missing; a stored 0 still beats it, which
  // is why -1 and 0 are separate cases. Variant 1 holds bits 5 to 7 low (0x1F), variant 2 bits 4
  // and 6 (0xAF).
  static constexpr struct
  {
    int variant;  // -1: not set
    int popn;     // -1: not set
    u8 low, high; // data bytes with nothing held
  } cases[] = {
      {0, -1, 0xFF, 0xFF}, {1, -1, 0x1F, 0xFF}, {2, -1, 0xAF, 0xFF},
      {-1, 1, 0x1F, 0xFF}, {-1, 0, 0xFF, 0xFF}, {0, 1, 0xFF, 0xFF}, // "ControllerVariant" wins
      {2, 1, 0xAF, 0xFF},
  };
  for (const auto& c : cases)
  {
    MemorySettingsInterface si;
    if (c.variant >= 0)
      si.SetIntValue("Pad1", "ControllerVariant", c.variant);
    if (c.popn >= 0)
      si.SetBoolValue("Pad1", "ForcePopnControllerMode", c.popn != 0);

    auto pad = DigitalController::Create(0);
    pad->LoadSettings(si, "Pad1", true);
    const Exchange ex = Transact(*pad, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(ex.out[3], c.low) << c.variant << "," << c.popn;
    EXPECT_EQ(ex.out[4], c.high) << c.variant << "," << c.popn;
  }
}

TEST(DigitalController, BindsButtons)
{
  auto pad = DigitalController::Create(1);
  LinkSeams::Recorder recorder;

  pad->SetBindState(static_cast<u32>(DigitalController::Button::Cross), 1.0f);
  EXPECT_EQ(pad->GetButtonWord(), 0xBFFFu); // bit 14 clear
  // The inverse of the word above: 0xFFFF ^ 0xBFFF = 0x4000, so here a set bit means held.
  EXPECT_EQ(pad->GetButtonStateBits(), 0x4000u);
  EXPECT_EQ(pad->GetBindState(14), 1.0f);
  EXPECT_EQ(pad->GetBindState(13), 0.0f);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"System::SetRunaheadReplayFlag"}));

  // No change, no replay.
  pad->SetBindState(14, 0.7f);
  EXPECT_EQ(recorder.calls.size(), 1u);

  // Below the threshold is released.
  pad->SetBindState(14, 0.49f);
  EXPECT_EQ(pad->GetButtonWord(), 0xFFFFu);
  EXPECT_EQ(recorder.calls.size(), 2u);

  // Out of range indexes are ignored.
  pad->SetBindState(16, 1.0f);
  EXPECT_EQ(pad->GetButtonWord(), 0xFFFFu);
  EXPECT_EQ(pad->GetBindState(16), 0.0f);
  EXPECT_EQ(recorder.calls.size(), 2u);

  pad->SetBindState(static_cast<u32>(DigitalController::Button::Start), 1.0f);
  const Exchange ex = Transact(*pad, {0x01, 0x42, 0x00, 0x00, 0x00});
  // Start is bit 3, in the low byte: 0xFF with 0x08 cleared.
  EXPECT_EQ(ex.out[3], 0xF7u);
  EXPECT_EQ(ex.out[4], 0xFFu);
}

TEST(DigitalController, States)
{
  auto saved = DigitalController::Create(0);
  {
    LinkSeams::Recorder recorder; // keeps the replay flag out of the way
    saved->SetBindState(14, 1.0f);
  }
  u8 out;
  saved->Transfer(0x01, &out); // mid-exchange: the transfer state is protocol state

  std::array<u8, 16> buffer{};
  StateWrapper writer(std::span<u8>(buffer), StateWrapper::Mode::Write, 93);
  ASSERT_TRUE(saved->DoState(writer, true));
  const size_t size = writer.GetPosition();
  // Two bytes for the button word and one for the transfer step.
  EXPECT_EQ(size, 3u);

  // Reading must consume all three bytes in both cases, or data after the pad would be read from
  // the wrong place. Without apply the pad keeps its own held button, bit 15 (0x7FFF), but still
  // takes over the transfer step.
  for (const bool apply : {false, true})
  {
    auto pad = DigitalController::Create(0);
    {
      LinkSeams::Recorder recorder;
      pad->SetBindState(15, 1.0f);
    }
    StateWrapper reader(std::span<const u8>(buffer.data(), size), StateWrapper::Mode::Read, 93);
    ASSERT_TRUE(pad->DoState(reader, apply));
    EXPECT_EQ(reader.GetPosition(), size);
    EXPECT_EQ(pad->GetButtonWord(), apply ? 0xBFFFu : 0x7FFFu) << apply;
    // Both continue the exchange at its second step.
    EXPECT_EQ(Transact(*pad, {0x42}).out, (std::vector<u8>{0x41}));
  }

  auto pad = DigitalController::Create(0);
  // One byte short of a full state, so DoState has to report the failure.
  StateWrapper short_reader(std::span<const u8>(buffer.data(), 2), StateWrapper::Mode::Read, 93);
  EXPECT_FALSE(pad->DoState(short_reader, true));
}

TEST(DigitalController, Rows)
{
  const Controller::ControllerInfo& info = DigitalController::INFO;
  EXPECT_EQ(info.num_bindings, 14u);
  EXPECT_EQ(info.num_settings, 1u);
  EXPECT_STREQ(info.settings[0].name, "ControllerVariant");
  EXPECT_STREQ(info.settings[0].options[2], "Densha de Go! Controller");
  // The option list ends with a null pointer; readers have no count to go by.
  EXPECT_EQ(info.settings[0].options[3], nullptr);

  // Display order is not bind order; every button appears once.
  u32 seen = 0;
  for (u32 i = 0; i < info.num_bindings; i++)
  {
    EXPECT_EQ(info.bindings[i].type, InputBindingInfo::Type::Button);
    seen |= 1u << info.bindings[i].bind_index;
  }
  // The mask has 14 bits set, as many as there are rows, so a button listed twice would leave
  // another bit missing.
  EXPECT_EQ(seen, 0xFFF9u); // all but L3 and R3
  EXPECT_STREQ(info.bindings[6].name, "Cross");
  EXPECT_EQ(info.bindings[6].bind_index, 14u);
  EXPECT_EQ(info.bindings[6].generic_mapping, GenericInputBinding::Cross);
}
