// Runs content through the core for a number of frames and writes the last picture as a PNG:
//   qb_frontend CORE CONTENT --system DIR [--save DIR] [--frames N] [--png FILE]
#include "libretro/test_frontend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static int Usage()
{
  std::fprintf(stderr, "usage: qb_frontend CORE CONTENT --system DIR [--save DIR] [--frames N] [--png FILE]\n");
  return 2;
}

int main(int argc, char** argv)
{
  if (argc < 3)
    return Usage();

  TestFrontend fe;
  unsigned long frames = 300;
  std::string png;
  for (int i = 3; i < argc; i++)
  {
    const bool has_value = (i + 1 < argc);
    if (!std::strcmp(argv[i], "--system") && has_value)
      fe.answers.system_directory = argv[++i];
    else if (!std::strcmp(argv[i], "--save") && has_value)
      fe.answers.save_directory = argv[++i];
    else if (!std::strcmp(argv[i], "--frames") && has_value)
      frames = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--png") && has_value)
      png = argv[++i];
    else
      return Usage();
  }

  std::string error;
  if (!fe.Open(argv[1], &error))
  {
    std::fprintf(stderr, "Failed to load the core: %s\n", error.c_str());
    return 1;
  }

  const TestFrontend::Core& core = fe.core();
  fe.Connect();
  core.retro_init();
  retro_game_info game = {};
  game.path = argv[2];
  const bool loaded = core.retro_load_game(&game);
  if (loaded)
  {
    for (unsigned long i = 0; i < frames; i++)
      core.retro_run();
  }
  for (const TestFrontend::LogLine& line : fe.log)
    std::fprintf(stderr, "%s\n", line.text.c_str());
  if (loaded)
    core.retro_unload_game();
  core.retro_deinit();

  if (!loaded)
  {
    std::fprintf(stderr, "The core did not load '%s'.\n", argv[2]);
    return 1;
  }
  std::printf("%zu frames, %zu audio frames, last picture %ux%u\n", fe.frames.size(), fe.audio.size() / 2,
              fe.last_width, fe.last_height);
  if (!png.empty() && !fe.WritePNG(png))
  {
    std::fprintf(stderr, "Failed to write '%s'.\n", png.c_str());
    return 1;
  }
  return 0;
}
