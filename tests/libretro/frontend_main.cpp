// Runs content through the core for a number of frames and writes the last picture as a PNG, and optionally a
// contact sheet: the pictures after the listed frames side by side, three to a row. With --run-ahead each frame is
// run ahead by one as a frontend does it in the core's own instance: a hidden frame (audio and video off), a state
// saved, the frame shown, the state loaded.
//   qb_frontend CORE CONTENT --system DIR [--save DIR] [--frames N] [--png FILE] [--sheet FILE --sheet-frames A,B,..]
//               [--option KEY=VALUE]... [--run-ahead]
#include "libretro/test_frontend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Picture
{
  unsigned long frame;
  std::vector<uint32_t> pixels;
  unsigned width, height;
};

constexpr unsigned SHEET_COLUMNS = 3;
constexpr unsigned SHEET_GAP = 4;

bool WriteSheet(const std::string& path, const std::vector<Picture>& pictures)
{
  if (pictures.empty())
    return false;
  unsigned cell_w = 0, cell_h = 0;
  for (const Picture& p : pictures)
  {
    cell_w = std::max(cell_w, p.width);
    cell_h = std::max(cell_h, p.height);
  }
  const unsigned columns = std::min<unsigned>(SHEET_COLUMNS, static_cast<unsigned>(pictures.size()));
  const unsigned rows = static_cast<unsigned>((pictures.size() + columns - 1) / columns);
  const unsigned width = columns * cell_w + (columns + 1) * SHEET_GAP;
  const unsigned height = rows * cell_h + (rows + 1) * SHEET_GAP;
  std::vector<uint32_t> sheet(static_cast<size_t>(width) * height, 0x202020u);
  for (size_t i = 0; i < pictures.size(); i++)
  {
    const Picture& p = pictures[i];
    const unsigned x0 = SHEET_GAP + static_cast<unsigned>(i % columns) * (cell_w + SHEET_GAP);
    const unsigned y0 = SHEET_GAP + static_cast<unsigned>(i / columns) * (cell_h + SHEET_GAP);
    for (unsigned y = 0; y < p.height; y++)
      std::copy_n(&p.pixels[static_cast<size_t>(y) * p.width], p.width,
                  &sheet[static_cast<size_t>(y0 + y) * width + x0]);
  }
  return TestFrontend::WritePNG(path, sheet, width, height);
}

} // namespace

static int Usage()
{
  std::fprintf(stderr, "usage: qb_frontend CORE CONTENT --system DIR [--save DIR] [--frames N] [--png FILE] "
                       "[--sheet FILE --sheet-frames A,B,...] [--option KEY=VALUE]... [--run-ahead]\n");
  return 2;
}

int main(int argc, char** argv)
{
  if (argc < 3)
    return Usage();

  TestFrontend fe;
  unsigned long frames = 300;
  bool run_ahead = false;
  std::string png, sheet;
  std::vector<unsigned long> sheet_frames;
  for (int i = 3; i < argc; i++)
  {
    const bool has_value = (i + 1 < argc);
    if (!std::strcmp(argv[i], "--system") && has_value)
      fe.answers.system_directory = argv[++i];
    else if (!std::strcmp(argv[i], "--save") && has_value)
      fe.answers.save_directory = argv[++i];
    else if (!std::strcmp(argv[i], "--frames") && has_value)
      frames = std::strtoul(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--option") && has_value)
    {
      // A core option's value, as the frontend's settings give it.
      char* value = std::strchr(argv[++i], '=');
      if (!value)
        return Usage();
      fe.answers.variables[std::string(argv[i], value)] = value + 1;
    }
    else if (!std::strcmp(argv[i], "--run-ahead"))
      run_ahead = true;
    else if (!std::strcmp(argv[i], "--png") && has_value)
      png = argv[++i];
    else if (!std::strcmp(argv[i], "--sheet") && has_value)
      sheet = argv[++i];
    else if (!std::strcmp(argv[i], "--sheet-frames") && has_value)
    {
      for (char* p = argv[++i]; *p;)
      {
        char* end;
        const unsigned long frame = std::strtoul(p, &end, 10);
        if (end == p || frame == 0 || (*end && *end != ','))
          return Usage();
        sheet_frames.push_back(frame);
        p = *end ? end + 1 : end;
      }
    }
    else
      return Usage();
  }
  if (sheet.empty() != sheet_frames.empty())
    return Usage();

  std::string error;
  if (!fe.Open(argv[1], &error))
  {
    std::fprintf(stderr, "Failed to load the core: %s\n", error.c_str());
    return 1;
  }

  // A run of any length keeps only what it writes out: the log goes out as it comes, the frames and the sound are
  // counted.
  fe.record = false;
  fe.log_sink = [](const TestFrontend::LogLine& line) { std::fprintf(stderr, "%s\n", line.text.c_str()); };
  const TestFrontend::Core& core = fe.core();
  fe.Connect();
  core.retro_init();
  retro_game_info game = {};
  game.path = argv[2];
  const bool loaded = core.retro_load_game(&game);
  std::vector<Picture> pictures;
  std::vector<uint8_t> state(loaded && run_ahead ? core.retro_serialize_size() : 0);
  bool states_ok = true;
  if (loaded)
  {
    for (unsigned long i = 1; i <= frames; i++)
    {
      if (run_ahead)
      {
        fe.answers.audio_video_enable = 0;
        core.retro_run();
        states_ok &= core.retro_serialize(state.data(), state.size());
        fe.answers.audio_video_enable = 3;
        core.retro_run();
        states_ok &= core.retro_unserialize(state.data(), state.size());
      }
      else
      {
        core.retro_run();
      }
      if (std::find(sheet_frames.begin(), sheet_frames.end(), i) != sheet_frames.end() && !fe.last_pixels.empty())
        pictures.push_back(Picture{i, fe.last_pixels, fe.last_width, fe.last_height});
    }
  }
  if (loaded)
    core.retro_unload_game();
  core.retro_deinit();

  if (!loaded)
  {
    std::fprintf(stderr, "The core did not load '%s'.\n", argv[2]);
    return 1;
  }
  if (!states_ok)
  {
    std::fprintf(stderr, "A run-ahead state failed to save or load.\n");
    return 1;
  }
  std::printf("%zu frames, %zu audio frames (%.2f s), last picture %ux%u\n", fe.frame_count, fe.audio_frame_count,
              static_cast<double>(fe.audio_frame_count) / 44100.0, fe.last_width, fe.last_height);
  if (!png.empty() && !fe.WritePNG(png))
  {
    std::fprintf(stderr, "Failed to write '%s'.\n", png.c_str());
    return 1;
  }
  if (!sheet.empty())
  {
    if (!WriteSheet(sheet, pictures))
    {
      std::fprintf(stderr, "Failed to write '%s'.\n", sheet.c_str());
      return 1;
    }
    std::printf("Contact sheet of frames");
    for (const Picture& p : pictures)
      std::printf(" %lu", p.frame);
    std::printf("\n");
  }
  return 0;
}
