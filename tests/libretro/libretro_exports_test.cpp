// The core's dynamic symbol table: a frontend sees the libretro entry points and nothing of the emulator behind them.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace
{

// "name" for each defined dynamic symbol that nm lists, with its type letter in front ("T retro_run").
std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
  std::set<std::string> symbols;
  const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return symbols;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe))
  {
    char address[64] = {}, type[8] = {}, name[400] = {};
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3)
      symbols.insert(std::string(type) + " " + name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return symbols;
}

TEST(LibretroExports, TheCoreDefinesExactlyTheLibretroFunctions)
{
  const std::set<std::string> expected = {
      "T retro_api_version",
      "T retro_cheat_reset",
      "T retro_cheat_set",
      "T retro_deinit",
      "T retro_get_memory_data",
      "T retro_get_memory_size",
      "T retro_get_region",
      "T retro_get_system_av_info",
      "T retro_get_system_info",
      "T retro_init",
      "T retro_load_game",
      "T retro_load_game_special",
      "T retro_reset",
      "T retro_run",
      "T retro_serialize",
      "T retro_serialize_size",
      "T retro_set_audio_sample",
      "T retro_set_audio_sample_batch",
      "T retro_set_controller_port_device",
      "T retro_set_environment",
      "T retro_set_input_poll",
      "T retro_set_input_state",
      "T retro_set_video_refresh",
      "T retro_unload_game",
      "T retro_unserialize",
  };
  ASSERT_EQ(expected.size(), 25u);
  EXPECT_EQ(DefinedDynamicSymbols(QB_CORE_PATH), expected);
}

} // namespace
