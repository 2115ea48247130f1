// The full-screen UI left uninitialised costs the frames nothing: a program run through the core gives the frames
// of a second build of the core whose FullscreenUI::Render is empty.
#include "libretro/test_frontend.h"

#include "programs/test_programs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace
{

struct RunFrame
{
  unsigned width;
  unsigned height;
  bool dupe;
  uint64_t hash;
  bool operator==(const RunFrame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RunFrame& f)
{
  return os << f.width << "x" << f.height << (f.dupe ? " dupe " : " ") << std::hex << f.hash << std::dec;
}

// Boots the demo program with the project's boot ROM in the core of the file and records its frames.
std::vector<RunFrame> RunDemo(const char* core_path, unsigned count)
{
  TempDir dir;
  const std::vector<std::uint8_t> rom = TestPrograms::Read("bootrom", ".rom");
  EXPECT_FALSE(rom.empty()) << "the boot ROM was not built";
  std::ofstream(dir.path() + "/bios.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));

  TestFrontend fe;
  std::string error;
  if (!fe.Open(core_path, &error))
  {
    ADD_FAILURE() << error;
    return {};
  }
  fe.answers.system_directory = dir.path();
  fe.Connect();
  fe.core().retro_init();
  const std::string exe = TestPrograms::File("demo", ".exe");
  retro_game_info info = {};
  info.path = exe.c_str();
  std::vector<RunFrame> frames;
  if (fe.core().retro_load_game(&info))
  {
    for (unsigned i = 0; i < count; i++)
      fe.core().retro_run();
    for (const TestFrontend::Frame& f : fe.frames)
      frames.push_back({f.width, f.height, f.dupe, f.hash});
    fe.core().retro_unload_game();
  }
  else
  {
    ADD_FAILURE() << "the demo did not load";
  }
  fe.core().retro_deinit();
  return frames;
}

} // namespace

TEST(LibretroFullscreenUITest, AnUninitialisedUIChangesNoFrame)
{
  QB_REQUIRE_TEST_PROGRAMS();
  constexpr unsigned FRAMES = 600;
  const std::vector<RunFrame> core = RunDemo(QB_CORE_PATH, FRAMES);
  const std::vector<RunFrame> without_ui = RunDemo(QB_EMPTY_RENDER_CORE_PATH, FRAMES);
  ASSERT_EQ(core.size(), FRAMES);
  ASSERT_EQ(without_ui.size(), FRAMES);
  for (unsigned i = 0; i < FRAMES; i++)
    ASSERT_EQ(core[i], without_ui[i]) << "frame " << i;
  // The program's picture moves, so the comparison covers changing frames.
  EXPECT_NE(core[FRAMES - 2].hash, core[FRAMES - 1].hash);
}
