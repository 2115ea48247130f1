// The core loaded through the test frontend running the pad_exchange program, which makes the pad exchanges a
// test writes into its mailbox in RAM.
#pragma once

#include "libretro/loaded_core.h"

#include "programs/pad_exchange/pad_exchange.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

class PadExchangeCoreTest : public LoadedCoreTest
{
protected:
  void SetUp() override
  {
    LoadedCoreTest::SetUp();
    m_fe.input_state = [this](unsigned port, unsigned device, unsigned index, unsigned id) -> int16_t
    {
      const auto it = m_input.find({port, device, index, id});
      return (it != m_input.end()) ? it->second : 0;
    };
  }

  void TearDown() override
  {
    LoadedCoreTest::TearDown();
    // The port devices live in the core for the whole process.
    for (unsigned port = 0; port < 8; port++)
      core().retro_set_controller_port_device(port, RETRO_DEVICE_JOYPAD);
  }

  // Boots the program and runs it until it waits for requests.
  bool Start()
  {
    if (!Load(TestPrograms::File("pad_exchange", ".exe")))
      return false;
    for (unsigned frame = 0; frame < 300 && RamWord(PAD_EXCHANGE_READY_ADDR) != PAD_EXCHANGE_READY_VALUE; frame++)
      core().retro_run();
    return RamWord(PAD_EXCHANGE_READY_ADDR) == PAD_EXCHANGE_READY_VALUE;
  }

  // Sends the bytes to connector 1's controller during the next frames; the answers up to the first byte without
  // acknowledge. Frames run until the exchange is done.
  std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* acks = nullptr)
  {
    std::uint8_t* ram = Ram();
    std::memcpy(ram + (PAD_EXCHANGE_SEND_ADDR & 0x1FFFFFu), bytes.data(), bytes.size());
    WriteWord(PAD_EXCHANGE_LENGTH_ADDR, static_cast<std::uint32_t>(bytes.size()));
    const std::uint32_t request = RamWord(PAD_EXCHANGE_REQUEST_ADDR) + 1;
    WriteWord(PAD_EXCHANGE_REQUEST_ADDR, request);
    for (unsigned frame = 0; frame < 10 && RamWord(PAD_EXCHANGE_DONE_ADDR) != request; frame++)
      core().retro_run();
    if (RamWord(PAD_EXCHANGE_DONE_ADDR) != request)
      return {};

    const std::uint32_t count = std::min<std::uint32_t>(RamWord(PAD_EXCHANGE_COUNT_ADDR), PAD_EXCHANGE_MAX_BYTES);
    const std::uint8_t* answers = ram + (PAD_EXCHANGE_ANSWER_ADDR & 0x1FFFFFu);
    if (acks)
    {
      const std::uint8_t* ack_bytes = ram + (PAD_EXCHANGE_ACKS_ADDR & 0x1FFFFFu);
      acks->assign(ack_bytes, ack_bytes + count);
    }
    return std::vector<std::uint8_t>(answers, answers + count);
  }

  // What the frontend reports for (port, device, index, id); 0 for the rest.
  void SetInput(unsigned port, unsigned device, unsigned index, unsigned id, std::int16_t value)
  {
    m_input[{port, device, index, id}] = value;
  }

  std::uint8_t* Ram() const
  {
    return static_cast<std::uint8_t*>(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
  }

  void WriteWord(std::uint32_t address, std::uint32_t value) const
  {
    std::memcpy(Ram() + (address & 0x1FFFFFu), &value, sizeof(value));
  }

  std::map<std::array<unsigned, 4>, std::int16_t> m_input;
};
