// A debugger attached to the core: no core option turns the server on, so the game's own settings file does.
#include "libretro/loaded_core.h"
#include "libretro/test_frontend.h"

#include "programs/cheat_patch/cheat_patch.h"
#include "programs/test_programs.h"
#include "support/raw_socket_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{

class LibretroGDBServerTest : public LoadedCoreTest
{
protected:
  // The port from "GDB server is now listening on 127.0.0.1:PORT.", 0 when the server did not start.
  u16 ListeningPort() const
  {
    static constexpr std::string_view prefix = "GDB server is now listening on 127.0.0.1:";
    for (const TestFrontend::LogLine& line : m_fe.log)
    {
      const std::string::size_type at = line.text.find(prefix);
      if (at != std::string::npos)
        return static_cast<u16>(std::stoul(line.text.substr(at + prefix.size())));
    }
    return 0;
  }

  // Frames run until the client holds `size` bytes, or the limit passes.
  std::string RunUntilReceived(RawSocket::Client& client, size_t size)
  {
    std::string received;
    RawSocket::PumpUntil(
        [&]()
        {
          Run(1);
          received += client.ReadAvailable();
        },
        [&]() { return received.size() >= size; });
    return received;
  }
};

TEST_F(LibretroGDBServerTest, APausedCoreKeepsAnsweringTheDebugger)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::string program = TestPrograms::File("cheat_patch", ".exe");

  // The first load tells which settings file the game would read.
  ASSERT_TRUE(Load(program)) << LogText();
  static constexpr std::string_view tried = "No game settings found (tried '";
  std::string settings_file;
  for (const TestFrontend::LogLine& line : m_fe.log)
  {
    const std::string::size_type at = line.text.find(tried);
    if (at != std::string::npos)
      settings_file = line.text.substr(at + tried.size(), line.text.find('\'', at + tried.size()) - at - tried.size());
  }
  ASSERT_FALSE(settings_file.empty()) << LogText();
  Unload();

  std::filesystem::create_directories(m_dir.path() + "/quellbrook/gamesettings");
  std::ofstream(m_dir.path() + "/quellbrook/gamesettings/" + settings_file)
      << "[Debug]\nEnableGDBServer = true\nGDBServerPort = 0\n";
  m_fe.log.clear();
  ASSERT_TRUE(LoadContent(program)) << LogText();
  const u16 port = ListeningPort();
  ASSERT_NE(port, 0) << LogText();
  Run(5);

  // Connecting pauses the core: frames stop advancing the program.
  RawSocket::Client client;
  ASSERT_TRUE(client.ConnectTCP(port));
  Run(2);
  const u32 calls = RamWord(CHEAT_PATCH_TABLE + CHEAT_PATCH_COUNT);
  Run(3);
  EXPECT_EQ(RamWord(CHEAT_PATCH_TABLE + CHEAT_PATCH_COUNT), calls);

  // While paused, every frame still reads and answers the debugger.
  ASSERT_TRUE(client.Send("$?#3f"));
  EXPECT_EQ(RunUntilReceived(client, 8), "+$S02#b5");
  ASSERT_TRUE(client.Send("$m80000000,4#55"));
  EXPECT_EQ(RunUntilReceived(client, 13).size(), 13u);
  EXPECT_EQ(RamWord(CHEAT_PATCH_TABLE + CHEAT_PATCH_COUNT), calls);

  // After the continue, frames advance again.
  ASSERT_TRUE(client.Send("$c#63"));
  EXPECT_EQ(RunUntilReceived(client, 1), "+");
  Run(3);
  EXPECT_GT(RamWord(CHEAT_PATCH_TABLE + CHEAT_PATCH_COUNT), calls);
}

} // namespace
