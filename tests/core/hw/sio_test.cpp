#include "core/hw/sio.h"

#include "util/state_wrapper.h"

#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <vector>

using CPUTest::BusRead;
using CPUTest::BusWrite;
using CPUTest::Machine;

namespace
{

u32 ReadHalf(u32 address)
{
  return BusRead<MemoryAccessSize::HalfWord>(address);
}

void WriteHalf(u32 address, u32 value)
{
  BusWrite<MemoryAccessSize::HalfWord>(address, value);
}

} // namespace

TEST(SIO, RegistersAfterReset)
{
  Machine m;
  SIO::Initialize();
  ScopedLogRecorder log;

  static constexpr struct
  {
    u32 address;
    u32 value;
  } reads[] = {
      {0x1F801054, 0x0185}, // status
      {0x1F801058, 0x0000}, // mode
      {0x1F80105A, 0x0000}, // control
      {0x1F80105C, 0xC0C0}, // the unused word, as the console reads it
      {0x1F80105E, 0x00DC}, // baud
  };
  for (const auto& r : reads)
    EXPECT_EQ(ReadHalf(r.address), r.value) << std::hex << r.address;
  EXPECT_FALSE(log.ContainsLevel(LOGLEVEL_ERROR));

  // Data and undefined offsets read all ones and are reported.
  EXPECT_EQ(SIO::ReadRegister(0x0), 0xFFFFFFFFu);
  EXPECT_EQ(SIO::ReadRegister(0x5), 0xFFFFFFFFu);
  EXPECT_EQ(SIO::ReadRegister(0x6), 0xFFFFFFFFu);
  const auto data = log.Find("Read SIO_DATA");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->level, LOGLEVEL_ERROR);
  EXPECT_EQ(data->channel, "SIO");
  EXPECT_EQ(data->function, "ReadRegister");
  EXPECT_TRUE(log.Contains("Unknown register read: 0x5"));
  EXPECT_TRUE(log.Contains("Unknown register read: 0x6"));
}

TEST(SIO, WritesAndControlReset)
{
  Machine m;
  SIO::Initialize();
  ScopedLogRecorder log;

  // The mode keeps its low byte, the baud rate all 16 bits; control reads back through its read mask 0x1FAF
  // (bit 6, the reset, is left out of the write).
  WriteHalf(0x1F801058, 0x1234);
  WriteHalf(0x1F80105E, 0xABCD);
  WriteHalf(0x1F80105A, 0xFFBF);
  EXPECT_EQ(ReadHalf(0x1F801058), 0x1234u & 0xFF);
  EXPECT_EQ(ReadHalf(0x1F80105E), 0xABCDu);
  EXPECT_EQ(ReadHalf(0x1F80105A), 0xFFBFu & 0x1FAF);

  // The status register is read-only: transmitter ready and empty, DSR and CTS (0x185).
  WriteHalf(0x1F801054, 0);
  EXPECT_EQ(ReadHalf(0x1F801054), 0x185u);
  const auto status = log.Find("Unknown register write: 0x4 <- 0x00000000");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->level, LOGLEVEL_ERROR);
  EXPECT_EQ(status->function, "WriteRegister");

  SIO::WriteRegister(0x0, 0x41);
  const auto data = log.Find("SIO_DATA (W) <- 0x41");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->level, LOGLEVEL_WARNING);

  // Control bit 6 resets the port, the control register included; the baud rate returns to 0xDC.
  WriteHalf(0x1F80105A, 0x0040);
  EXPECT_EQ(ReadHalf(0x1F80105A), 0u);
  EXPECT_EQ(ReadHalf(0x1F801058), 0u);
  EXPECT_EQ(ReadHalf(0x1F80105E), 0xDCu);
}

TEST(SIO, StateRoundTrips)
{
  Machine m;
  SIO::Initialize();
  SIO::WriteRegister(0x8, 0x4E);
  SIO::WriteRegister(0xA, 0x0003);
  SIO::WriteRegister(0xE, 0x0123);

  std::vector<u8> data(32);
  StateWrapper writer(std::span<u8>(data), StateWrapper::Mode::Write, 93);
  ASSERT_TRUE(SIO::DoState(writer));
  data.resize(writer.GetPosition());
  EXPECT_EQ(data, (std::vector<u8>{0x03, 0x00, 0x85, 0x01, 0x00, 0x00, 0x4E, 0x00, 0x23, 0x01}));

  SIO::Reset();
  StateWrapper reader(std::span<u8>(data), StateWrapper::Mode::Read, 93);
  ASSERT_TRUE(SIO::DoState(reader));
  EXPECT_EQ(SIO::ReadRegister(0x8), 0x4Eu);
  EXPECT_EQ(SIO::ReadRegister(0xA), 0x0003u);
  EXPECT_EQ(SIO::ReadRegister(0xE), 0x0123u);

  // A truncated stream fails; what could not be read is 0.
  std::vector<u8> truncated(data.begin(), data.begin() + 6);
  StateWrapper short_reader(std::span<u8>(truncated), StateWrapper::Mode::Read, 93);
  EXPECT_FALSE(SIO::DoState(short_reader));
  EXPECT_EQ(SIO::ReadRegister(0xE), 0u);
  EXPECT_EQ(SIO::ReadRegister(0x4), 0x185u);
}
