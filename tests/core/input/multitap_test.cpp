/*
 * Sends byte sequences through the multitap of the first connector and checks how they reach the
 * controllers and cards in its four slots. The tests start from empty ports with that tap enabled,
 * put in the devices they need and exchange bytes until one is not acknowledged. Read-all mode
 * spans several exchanges: a request in one changes the answer to the next, and the slot data
 * returned was collected one exchange earlier. The order of the exchanges within a test therefore
 * matters.
 */
#include "core/input/multitap.h"

#include "util/state_wrapper.h"

#include "core/input/digital_controller.h"
#include "core/input/memory_card.h"
#include "core/input/pad.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>

#include <vector>

using CPUTest::Machine;

namespace
{

// Pad is global, so SetUp empties the ports and TearDown disables the tap before the shutdown,
// which lets the next test start afresh.
class MultitapTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Pad::Initialize();
    for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
    {
      Pad::SetController(i, nullptr);
      Pad::SetMemoryCard(i, nullptr);
    }
    Pad::GetMultitap(0)->SetEnable(true, 0);
    Pad::GetMultitap(1)->SetEnable(false, 1);
  }

  void TearDown() override
  {
    Pad::GetMultitap(0)->SetEnable(false, 0);
    Pad::Shutdown();
  }

  Multitap& tap() { return *Pad::GetMultitap(0); }

  // Stops at the first byte without acknowledge.
  std::vector<u8> Exchange(const std::vector<u8>& bytes, std::vector<bool>* acks = nullptr)
  {
    std::vector<u8> out;
    for (const u8 b : bytes)
    {
      u8 answer = 0xFF;
      const bool ack = tap().Transfer(b, &answer);
      out.push_back(answer);
      // Flags are appended, so a caller that reuses the vector clears it or gets several exchanges
      // in a row.
      if (acks)
        acks->push_back(ack);
      if (!ack)
        break;
    }
    return out;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the machine outlives
  // Pad.
  Machine m_machine;
};

// Three header bytes, then 0x42 and seven zeros for each of the four slots: 3 + 4 * 8 = 35 bytes.
// The third byte, 0x01, asks for read-all on the following exchange too.
std::vector<u8> ReadAllPoll()
{
  std::vector<u8> bytes = {0x01, 0x42, 0x01};
  for (u32 slot = 0; slot < 4; slot++)
  {
    bytes.push_back(0x42);
    bytes.insert(bytes.end(), 7, 0x00);
  }
  return bytes;
}

} // namespace

TEST_F(MultitapTest, ForwardsToTheAddressedSlot)
{
  // Slot C of connector 1 is pad 3.
  Pad::SetController(3, DigitalController::Create(3));
  std::vector<bool> acks;
  EXPECT_EQ(Exchange({0x03, 0x42, 0x00, 0x00, 0x00}, &acks), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
  EXPECT_EQ(acks, (std::vector<bool>{true, true, true, true, false}));

  // An empty slot and an address outside 1-4 (or 0x81-0x84) are not acknowledged.
  acks.clear();
  EXPECT_EQ(Exchange({0x02}, &acks), (std::vector<u8>{0xFF}));
  EXPECT_EQ(Exchange({0x05}, &acks), (std::vector<u8>{0xFF}));
  EXPECT_EQ(acks, (std::vector<bool>{false, false}));
}

TEST_F(MultitapTest, ForwardsToCards)
{
  // Pad 2 is slot B, addressed as 0x82. The answer is the one a card gives without a tap.
  Pad::SetMemoryCard(2, MemoryCard::Create());
  EXPECT_EQ(Exchange({0x82, 0x53, 0, 0, 0, 0, 0, 0, 0, 0}),
            (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80}));
  EXPECT_FALSE(tap().IsReadingMemoryCard());

  std::vector<bool> acks;
  EXPECT_EQ(Exchange({0x81}, &acks), (std::vector<u8>{0xFF})); // no card in slot A
  EXPECT_EQ(acks, (std::vector<bool>{false}));

  // Sending just the address leaves the card's exchange open, so the flag stays set until the
  // reset.
  u8 out;
  ASSERT_TRUE(tap().Transfer(0x82, &out));
  EXPECT_TRUE(tap().IsReadingMemoryCard());
  tap().ResetTransferState();
  EXPECT_FALSE(tap().IsReadingMemoryCard());
}

TEST_F(MultitapTest, ReadAll)
{
  // These are slots A, B and C. Index 1 belongs to the other connector.
  for (const u32 pad : {0u, 2u, 3u})
    Pad::SetController(pad, DigitalController::Create(pad));

  // 01 42 01 asks for read-all mode on the next exchange.
  const std::vector<u8> single = Exchange({0x01, 0x42, 0x01, 0x00, 0x00});
  EXPECT_EQ(single, (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));

  // The first read-all exchange answers the blocks of the one before: none since the reset.
  std::vector<bool> acks;
  std::vector<u8> first = Exchange(ReadAllPoll(), &acks);
  ASSERT_EQ(first.size(), 35u);
  EXPECT_EQ(std::vector<u8>(first.begin(), first.begin() + 3), (std::vector<u8>{0xFF, 0x80, 0x5A}));
  EXPECT_EQ(std::vector<u8>(first.begin() + 3, first.end()), std::vector<u8>(32, 0xFF));
  for (size_t i = 0; i < 34; i++)
    EXPECT_TRUE(acks[i]) << i;
  EXPECT_FALSE(acks[34]);

  // The second answers what the controllers said during the first; slot D is empty.
  const std::vector<u8> second = Exchange(ReadAllPoll());
  ASSERT_EQ(second.size(), 35u);
  // A digital controller fills four bytes, and the rest of the 8-byte block stays 0xFF.
  const std::vector<u8> pad_block = {0x41, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (u32 slot = 0; slot < 3; slot++)
    EXPECT_EQ(std::vector<u8>(second.begin() + 3 + slot * 8, second.begin() + 11 + slot * 8), pad_block) << slot;
  EXPECT_EQ(std::vector<u8>(second.begin() + 27, second.end()), std::vector<u8>(8, 0xFF));
}

TEST_F(MultitapTest, ReadAllWithAnotherCommandStops)
{
  Pad::SetController(0, DigitalController::Create(0));
  // Arms read-all for the next exchange. 0x43 then still gets the 0x80 header, but the exchange
  // ends at the third byte.
  Exchange({0x01, 0x42, 0x01, 0x00, 0x00});
  std::vector<bool> acks;
  EXPECT_EQ(Exchange({0x01, 0x43, 0x00, 0x00}, &acks), (std::vector<u8>{0xFF, 0x80, 0x5A}));
  EXPECT_EQ(acks, (std::vector<bool>{true, true, false}));
}

TEST_F(MultitapTest, States)
{
  Pad::SetController(3, DigitalController::Create(3));
  u8 out;
  // Leaves the exchange open, so the state is saved with a slot selected.
  ASSERT_TRUE(tap().Transfer(0x03, &out));

  std::vector<u8> buffer(64);
  StateWrapper writer(std::span<u8>(buffer), StateWrapper::Mode::Write, 93);
  ASSERT_TRUE(tap().DoState(writer));
  ASSERT_EQ(writer.GetPosition(), 41u); // 1 + 1 + 4 + 3 + 32

  {
    StateWrapper reader(std::span<const u8>(buffer.data(), 41), StateWrapper::Mode::Read, 93);
    EXPECT_TRUE(tap().DoState(reader));
  }

  // Counter at byte 2.
  static constexpr struct
  {
    size_t offset;
    u8 value;
  } bad[] = {{2, 32}, {0, 5}, {1, 4}};
  for (const auto& b : bad)
  {
    // A fresh copy for each case, so the one patched field is the cause of the refusal.
    std::vector<u8> patched(buffer.begin(), buffer.begin() + 41);
    patched[b.offset] = b.value;
    StateWrapper reader(std::span<const u8>(patched), StateWrapper::Mode::Read, 93);
    EXPECT_FALSE(tap().DoState(reader)) << b.offset;
  }
}
