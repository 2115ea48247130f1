/*
 * Tests the controller port through its registers, with emulated time moved forward by hand.
 * PadTest starts with empty ports; SendByte carries one byte through transfer and acknowledge, and
 * Exchange chains such bytes until one goes unacknowledged, then reselects. The later tests write
 * the port's state to a buffer and load it back, with the same devices, with different ones, and
 * in older state versions.
 */
#include "core/input/pad.h"

#include "util/state_wrapper.h"

#include "core/hw/interrupt_controller.h"
#include "core/input/controller.h"
#include "core/input/digital_controller.h"
#include "core/input/memory_card.h"
#include "core/input/multitap.h"
#include "core/seams/link_seams.h"
#include "core/seams/pacing_doubles.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"
#include "support/scheduler_ticks.h"

#include <gtest/gtest.h>

#include <vector>

using CPUTest::BusRead;
using CPUTest::BusWrite;
using CPUTest::Machine;

namespace
{

constexpr u32 JOY_DATA = 0x0;
constexpr u32 JOY_STAT = 0x4;
constexpr u32 JOY_MODE = 0x8;
constexpr u32 JOY_CTRL = 0xA;
constexpr u32 JOY_BAUD = 0xE;
constexpr u32 BYTE_TICKS = 0x88 * 8; // JOY_BAUD * 8 = 1,088

bool PadLineLatched()
{
  // Bit 7 of the interrupt status register is the controller and memory card line.
  return (InterruptController::ReadRegister(0) & 0x80u) != 0;
}

void ClearPadLine()
{
  // Writing 0 to a status bit acknowledges it and writing 1 leaves it alone, so only bit 7 is
  // cleared.
  InterruptController::WriteRegister(0, ~0x80u);
}

// A port with nothing plugged, ready to send on connector 1.
class PadTest : public ::testing::Test
{
protected:
  // Runs after m_machine and m_system have been constructed. The slots are emptied explicitly so
  // that each test plugs in just what it needs.
  void SetUp() override
  {
    Pad::Initialize();
    for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
    {
      Pad::SetController(i, nullptr);
      Pad::SetMemoryCard(i, nullptr);
    }
    Pad::GetMultitap(0)->SetEnable(false, 0);
    Pad::GetMultitap(1)->SetEnable(false, 1);
    Pad::WriteRegister(JOY_BAUD, 0x88);
    // Bits 0 and 1 enable sending and select the device, bit 12 asks for an interrupt on
    // acknowledge. Bit 13 is clear, which means connector 1; 0x3003 would be connector 2.
    Pad::WriteRegister(JOY_CTRL, 0x1003);
    ClearPadLine();
  }

  void TearDown() override { Pad::Shutdown(); }

  // Sends one byte and waits for it; true when the device acknowledged (the pulse is delivered too).
  bool SendByte(u8 value, u8* answer)
  {
    Pad::WriteRegister(JOY_DATA, value);
    RunCPUTicks(BYTE_TICKS);
    *answer = static_cast<u8>(Pad::ReadRegister(JOY_DATA));
    // Once the byte time has passed, the port still counts as transmitting only while an
    // acknowledge is pending. No pending acknowledge means that the device has ended the exchange
    // or that nothing answered.
    if (!Pad::IsTransmitting())
      return false;
    // 450 ticks cover a controller's acknowledge and also a card's, which comes after 170.
    RunCPUTicks(450);
    // Reading JOY_STAT uses up bit 7, so the result is taken once and kept.
    const bool ack = (Pad::ReadRegister(JOY_STAT) & 0x80u) != 0;
    ClearPadLine();
    // Clears the port's own request, which is separate from the latched line. This value also
    // selects connector 1, so a device that acknowledges on connector 2 would lose its selection
    // here.
    Pad::WriteRegister(JOY_CTRL, 0x1013);
    return ack;
  }

  // The result can be shorter than the input, because sending stops after the first byte without
  // an acknowledge; that byte's answer is still included.
  std::vector<u8> Exchange(const std::vector<u8>& bytes, std::vector<bool>* acks = nullptr)
  {
    std::vector<u8> out;
    for (const u8 b : bytes)
    {
      u8 answer;
      const bool ack = SendByte(b, &answer);
      out.push_back(answer);
      if (acks)
        acks->push_back(ack);
      if (!ack)
        break;
    }
    // Dropping select returns the devices to idle, so the next exchange starts from the address
    // byte.
    Pad::WriteRegister(JOY_CTRL, 0);
    Pad::WriteRegister(JOY_CTRL, 0x1003);
    return out;
  }

  Machine m_machine;
  PacingDoubles::ScopedMachine m_system;
};

} // namespace

TEST_F(PadTest, ByteAndAcknowledgeTiming)
{
  Pad::SetController(0, DigitalController::Create(0));
  Pad::WriteRegister(JOY_DATA, 0x01);
  EXPECT_TRUE(Pad::IsTransmitting());
  // One tick short of the 1,088 of a byte: the answer must not be visible yet.
  RunCPUTicks(BYTE_TICKS - 1);
  EXPECT_EQ(Pad::ReadRegister(JOY_STAT) & 0x2u, 0u);
  RunCPUTicks(1);
  EXPECT_EQ(Pad::ReadRegister(JOY_STAT) & 0x2u, 0x2u); // RX not empty

  RunCPUTicks(449);
  // Mask 0x280 covers bit 7, the acknowledge, and bit 9, the interrupt request. Neither may appear
  // after 449 of the 450 ticks.
  EXPECT_EQ(Pad::ReadRegister(JOY_STAT) & 0x280u, 0u);
  EXPECT_FALSE(PadLineLatched());
  RunCPUTicks(1);
  EXPECT_TRUE(PadLineLatched());
  EXPECT_EQ(Pad::ReadRegister(JOY_STAT) & 0x280u, 0x280u);
  // Bit 7 is reported once.
  EXPECT_EQ(Pad::ReadRegister(JOY_STAT) & 0x280u, 0x200u);
  EXPECT_EQ(Pad::ReadRegister(JOY_DATA), 0xFFFFFFFFu);
  EXPECT_FALSE(Pad::IsTransmitting());

  // The acknowledge bit of JOY_CTRL clears the request.
  Pad::WriteRegister(JOY_CTRL, 0x1013);
  EXPECT_EQ(Pad::ReadRegister(JOY_STAT) & 0x200u, 0u);
  EXPECT_EQ(Pad::ReadRegister(JOY_CTRL), 0x1003u); // bit 4 reads as 0
}

TEST_F(PadTest, MemoryCardAcknowledgeIsShorter)
{
  // A card acknowledges 170 ticks after the byte, against 450 for a controller. The delay must be
  // the same when the card is reached through a multitap.
  for (const bool multitap : {false, true})
  {
    Pad::SetMemoryCard(0, MemoryCard::Create());
    Pad::GetMultitap(0)->SetEnable(multitap, 0);
    ClearPadLine();
    Pad::WriteRegister(JOY_DATA, 0x81);
    RunCPUTicks(BYTE_TICKS + 169);
    EXPECT_FALSE(PadLineLatched()) << multitap;
    RunCPUTicks(1);
    EXPECT_TRUE(PadLineLatched()) << multitap;
    EXPECT_EQ(Pad::ReadRegister(JOY_DATA), 0xFFFFFFFFu);
    // Deselecting ends the card's exchange, and bit 4 in the next write clears the request, so the
    // second pass starts without the first one's interrupt.
    Pad::WriteRegister(JOY_CTRL, 0);
    Pad::WriteRegister(JOY_CTRL, 0x1013);
  }
}

TEST_F(PadTest, EmptyConnector)
{
  Pad::WriteRegister(JOY_DATA, 0x01);
  RunCPUTicks(BYTE_TICKS);
  // With no device there is no acknowledge to wait for, so the transfer ends with the byte itself.
  // Bit 12 alone then raises no interrupt, however long the wait.
  EXPECT_FALSE(Pad::IsTransmitting());
  RunCPUTicks(1000);
  EXPECT_FALSE(PadLineLatched());
  EXPECT_EQ(Pad::ReadRegister(JOY_STAT) & 0x287u, 0x007u); // TX ready, RX not empty, TX idle; no ACK
  // The unanswered byte arrives as 0xFF, and reading it empties the receive buffer.
  EXPECT_EQ(Pad::ReadRegister(JOY_DATA), 0xFFFFFFFFu);
  EXPECT_EQ(Pad::ReadRegister(JOY_STAT) & 0x2u, 0u);

  // An RX interrupt is asked for with bit 11.
  Pad::WriteRegister(JOY_CTRL, 0x0803);
  Pad::WriteRegister(JOY_DATA, 0x01);
  RunCPUTicks(BYTE_TICKS);
  // Bit 12 is off in 0x0803, so this interrupt can come only from the received byte.
  EXPECT_TRUE(PadLineLatched());
}

TEST_F(PadTest, RegisterReadsAndUnknownOffsets)
{
  Pad::SetController(0, DigitalController::Create(0));
  Pad::WriteRegister(JOY_DATA, 0x01);
  RunCPUTicks(BYTE_TICKS);
  EXPECT_EQ(Pad::ReadRegister(JOY_DATA), 0xFFFFFFFFu); // the pad's first answer is 0xFF anyway
  RunCPUTicks(450);
  Pad::WriteRegister(JOY_DATA, 0x42);
  RunCPUTicks(BYTE_TICKS);
  // One received byte is repeated in all four lanes of the read. With the buffer empty the next
  // read gives 0xFF in each lane, which is why 0x42 is sent here: its answer, 0x41, can be told
  // apart from an empty buffer.
  EXPECT_EQ(Pad::ReadRegister(JOY_DATA), 0x41414141u);
  EXPECT_EQ(Pad::ReadRegister(JOY_DATA), 0xFFFFFFFFu);

  Pad::WriteRegister(JOY_MODE, 0xFFFF);
  // Only bits 0 to 5 and bit 8 are kept: 0x3F + 0x100 = 0x13F.
  EXPECT_EQ(Pad::ReadRegister(JOY_MODE), 0x13Fu);
  EXPECT_EQ(Pad::ReadRegister(JOY_BAUD), 0x88u);

  ScopedLogRecorder log;
  EXPECT_EQ(Pad::ReadRegister(0x2), 0xFFFFFFFFu);
  EXPECT_TRUE(log.Contains("Unknown register read: 0x2"));
  Pad::WriteRegister(JOY_STAT, 0x1234);
  EXPECT_TRUE(log.Contains("Unknown register write: 0x4 <- 0x00001234"));

  // Every read through the bus costs 2 ticks.
  const s32 before = CPU::g_state.pending_ticks;
  // This address is JOY_BAUD, 0x1F801040 + 0xE, a register whose read takes nothing out of the
  // receive buffer.
  BusRead<MemoryAccessSize::HalfWord>(0x1F80104E);
  EXPECT_EQ(CPU::g_state.pending_ticks - before, 2);
}

TEST_F(PadTest, DigitalPadThroughThePort)
{
  Pad::SetController(0, DigitalController::Create(0));
  {
    LinkSeams::Recorder recorder;
    Pad::GetController(0)->SetBindState(static_cast<u32>(DigitalController::Button::Cross), 1.0f);
  }
  std::vector<bool> acks;
  EXPECT_EQ(Exchange({0x01, 0x42, 0x00, 0x00, 0x00}, &acks), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));
  // The last byte is not acknowledged, which tells the host that the exchange is over.
  EXPECT_EQ(acks, (std::vector<bool>{true, true, true, true, false}));

  // Connector 2 is empty.
  Pad::WriteRegister(JOY_CTRL, 0x3003);
  u8 answer;
  // Without an acknowledge SendByte returns before its JOY_CTRL write, so connector 2 stays
  // selected.
  EXPECT_FALSE(SendByte(0x01, &answer));
  EXPECT_EQ(answer, 0xFFu);
}

TEST_F(PadTest, DeselectResetsTheExchange)
{
  Pad::SetController(0, DigitalController::Create(0));
  u8 answer;
  ASSERT_TRUE(SendByte(0x01, &answer));
  Pad::WriteRegister(JOY_CTRL, 0x1001); // select off
  Pad::WriteRegister(JOY_CTRL, 0x1003);
  EXPECT_FALSE(SendByte(0x42, &answer)); // the pad is idle again
  // The refused 0x42 does not block the port: 0x01 opens a new exchange without another deselect.
  EXPECT_EQ(Exchange({0x01, 0x42}), (std::vector<u8>{0xFF, 0x41}));
}

TEST_F(PadTest, ResetKeepsTheBaudRate)
{
  Pad::SetController(0, DigitalController::Create(0));
  Pad::SetMemoryCard(0, MemoryCard::Create());
  Pad::WriteRegister(JOY_MODE, 0x0D);
  u8 answer;
  ASSERT_TRUE(SendByte(0x01, &answer));
  // Left in flight on purpose, so that Reset has a transfer to cancel as well as a controller in
  // mid-exchange.
  Pad::WriteRegister(JOY_DATA, 0x42);

  Pad::Reset();
  EXPECT_FALSE(Pad::IsTransmitting());
  EXPECT_EQ(Pad::ReadRegister(JOY_BAUD), 0x88u);
  EXPECT_EQ(Pad::ReadRegister(JOY_MODE), 0u);
  EXPECT_EQ(Pad::ReadRegister(JOY_CTRL), 0u);
  EXPECT_EQ(Pad::ReadRegister(JOY_STAT), 0x5u); // TX ready and idle

  // The controller starts over.
  Pad::WriteRegister(JOY_CTRL, 0x1003);
  // Reset cleared JOY_CTRL, so the port had to be selected again before sending. An answer of 0x41
  // to the second byte shows that the controller took 0x01 as a fresh address.
  EXPECT_EQ(Exchange({0x01, 0x42}), (std::vector<u8>{0xFF, 0x41}));
}

namespace
{
// Writes into a large buffer and trims it to the bytes used, so that sizes and contents can be
// compared between states.
std::vector<u8> SaveState(u32 version = System::SAVE_STATE_VERSION, bool memory = false)
{
  std::vector<u8> buffer(4 * 1024 * 1024);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, version);
  EXPECT_TRUE(Pad::DoState(sw, memory));
  buffer.resize(sw.GetPosition());
  return buffer;
}

// Succeeds only if loading consumes exactly what was saved, which catches a field that is written
// but not read, or the reverse. The version and memory flag must match those given to SaveState.
bool LoadState(const std::vector<u8>& buffer, u32 version = System::SAVE_STATE_VERSION, bool memory = false)
{
  StateWrapper sw(std::span<const u8>(buffer), StateWrapper::Mode::Read, version);
  return Pad::DoState(sw, memory) && sw.GetPosition() == buffer.size();
}
} // namespace

TEST_F(PadTest, StateRoundTripContinuesATransfer)
{
  Pad::SetController(0, DigitalController::Create(0));
  Pad::SetMemoryCard(0, MemoryCard::Create());
  Pad::SetMemoryCard(1, MemoryCard::Create());
  u8 answer;
  ASSERT_TRUE(SendByte(0x01, &answer));
  Pad::WriteRegister(JOY_DATA, 0x42); // on the wire at save time
  RunCPUTicks(100);

  const std::vector<u8> state = SaveState();
  ASSERT_TRUE(LoadState(state));
  // Saving again right after a load must give the same bytes, so nothing is lost or altered on the
  // way.
  EXPECT_EQ(SaveState(), state);

  // Another byte is sent and then the state comes back: the 0x42 completes at its time.
  Pad::WriteRegister(JOY_CTRL, 0);
  // The write above dropped the selection; the load has to bring back both the selection and the
  // byte in flight.
  ASSERT_TRUE(LoadState(state));
  EXPECT_TRUE(Pad::IsTransmitting());
  // 100 of the 1,088 ticks had passed at save time, so 988 remain.
  RunCPUTicks(BYTE_TICKS - 100);
  EXPECT_EQ(Pad::ReadRegister(JOY_DATA), 0x41414141u);
}

TEST_F(PadTest, StateWithAnotherControllerType)
{
  Pad::SetController(0, Controller::Create(ControllerType::NeGcon, 0));
  Pad::SetMemoryCard(0, MemoryCard::Create());
  const std::vector<u8> state = SaveState();

  Pad::SetController(0, DigitalController::Create(0));
  u8 answer;
  ASSERT_TRUE(SendByte(0x01, &answer)); // mid-exchange: the reset drops it

  LinkSeams::OSDRecorder osd;
  // The state holds a NeGcon but a digital pad is plugged in. Loading still succeeds: the plugged
  // controller stays, a message is shown, and its exchange is reset, so the 0x42 below is refused.
  ASSERT_TRUE(LoadState(state));
  ASSERT_FALSE(osd.messages.empty());
  EXPECT_EQ(osd.messages[0].text, "Save state contains controller type NeGcon in port 1, keeping Digital Controller.");
  EXPECT_EQ(osd.messages[0].duration, 10.0f);
  ASSERT_NE(Pad::GetController(0), nullptr);
  EXPECT_EQ(Pad::GetController(0)->GetType(), ControllerType::DigitalController);
  EXPECT_FALSE(SendByte(0x42, &answer));
}

TEST_F(PadTest, StateWithAnotherCard)
{
  Pad::SetMemoryCard(0, MemoryCard::Create());
  Pad::GetMemoryCard(0)->GetData()[5000] = 0x11;
  const std::vector<u8> same = SaveState();
  Pad::GetMemoryCard(0)->GetData()[5000] = 0x22;
  const std::vector<u8> different = SaveState();

  LinkSeams::OSDRecorder osd;
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  // The plugged card holds 0x22 at this point, so the state called different is the one that
  // matches it, and same, with 0x11, is the one that does not.
  ASSERT_TRUE(LoadState(different));
  EXPECT_TRUE(osd.messages.empty());
  EXPECT_TRUE(log.Contains("Card 1 data matches, copying state"));

  ASSERT_TRUE(LoadState(same));
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].text,
            "Memory card 1 from save state does not match current card data. Simulating replugging.");
  EXPECT_EQ(osd.messages[0].key, "card_load_warning_0");
  EXPECT_TRUE(log.Contains("Memory card 1 data mismatch. Using current data via instant-replugging."));
  // On a mismatch the plugged card's data wins over the state's.
  EXPECT_EQ(Pad::GetMemoryCard(0)->GetData()[5000], 0x22u);

  // A card in the state but none plugged: ignored without LD, created with it.
  Pad::SetMemoryCard(0, nullptr);
  // Emptied so that index 0 is the message of the next load.
  osd.messages.clear();
  ASSERT_TRUE(LoadState(same));
  EXPECT_EQ(Pad::GetMemoryCard(0), nullptr);
  EXPECT_EQ(osd.messages.at(0).text, "Memory card 1 present in save state but not in system. Ignoring card.");
  g_settings.load_devices_from_save_states = true;
  ASSERT_TRUE(LoadState(same));
  ASSERT_NE(Pad::GetMemoryCard(0), nullptr);
  // The created card takes its contents from the state, hence 0x11 and not the 0x22 of the card
  // that was removed.
  EXPECT_EQ(Pad::GetMemoryCard(0)->GetData()[5000], 0x11u);
  g_settings.load_devices_from_save_states = false;
}

TEST_F(PadTest, RunaheadRestoresBackedUpCards)
{
  m_system.runahead_frames = 2;
  m_system.frame_number = 100;
  Pad::SetMemoryCard(0, MemoryCard::Create());
  Pad::GetMemoryCard(0)->GetData()[200 * 128] = 0x01;

  // A state taken before the game touches the card, and the card written later.
  const std::vector<u8> before = SaveState(System::SAVE_STATE_VERSION, true);
  m_system.frame_number = 110;
  // 0x00 0xC8 is the sector number, 200, the one given a known byte above. With 6 bytes in front,
  // 128 of data and 4 after it, the whole write is 138 bytes.
  std::vector<u8> write = {0x81, 0x57, 0x00, 0x00, 0x00, 0xC8};
  write.insert(write.end(), 128, 0x99);
  write.insert(write.end(), {0x00, 0x00, 0x00, 0x00});
  Exchange(write); // backs the cards up first
  ASSERT_EQ(Pad::GetMemoryCard(0)->GetData()[200 * 128], 0x99u);

  // Rolling back to the old state: it holds no card data, so the backup comes back.
  ASSERT_TRUE(LoadState(before, System::SAVE_STATE_VERSION, true));
  EXPECT_EQ(Pad::GetMemoryCard(0)->GetData()[200 * 128], 0x01u);
}

TEST_F(PadTest, OldStates)
{
  // Version 49: two pads only, no multitaps and no active device.
  Pad::SetController(0, DigitalController::Create(0));
  Pad::SetController(2, DigitalController::Create(2));
  Pad::SetMemoryCard(2, MemoryCard::Create());
  const std::vector<u8> v49 = SaveState(49);
  const std::vector<u8> v91 = SaveState(91);
  // Version 49 leaves things out, so it must be smaller; version 92 adds exactly one byte to 91.
  EXPECT_LT(v49.size(), v91.size());
  EXPECT_EQ(SaveState(92).size(), v91.size() + 1);

  // Pad 2's controller is mid-exchange and its card has been written: both are replugged by the old state.
  ASSERT_TRUE(Pad::GetController(2)->Transfer(0x01, std::array<u8, 1>{}.data()));
  MemoryCard* card = Pad::GetMemoryCard(2);
  u8 out = 0;
  for (const u8 b : {0x81, 0x57, 0x00, 0x00, 0x01})
    card->Transfer(b, &out);
  card->Transfer(0x55, &out); // first data byte clears FLAG bit 3
  card->ResetTransferState();

  ASSERT_TRUE(LoadState(v49, 49));
  // A refused 0x42 shows that the controller went back to idle, although the old state has no
  // entry for this slot.
  EXPECT_FALSE(Pad::GetController(2)->Transfer(0x42, &out));
  card->Transfer(0x81, &out);
  card->Transfer(0x53, &out);
  // The card answers its second byte with FLAG, and bit 3 set marks it as newly plugged.
  EXPECT_EQ(out, 0x08u);
  // Replugging resets the existing card object and does not replace it, so the pointer taken
  // earlier still refers to the card in the slot.
  EXPECT_EQ(Pad::GetMemoryCard(2), card);

  ASSERT_TRUE(LoadState(v91, 91));
}
