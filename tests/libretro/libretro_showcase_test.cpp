// The showcase disc through the core: the same frames in every CPU mode, the title picture, the text line, the
// sound of its XA stream and CD-DA track, and scripts/run over it.
#include "libretro/loaded_core.h"
#include "libretro/test_frontend.h"

#include "programs/showcase/font.h"
#include "programs/showcase/showcase.h"
#include "programs/showcase/title_image.h"
#include "programs/test_programs.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// Frames of the run every CPU mode must draw alike: boot, title and scene, with the switch from the XA stream to
// the CD-DA track. The sanitizer build (a debug build, many times slower) looks for memory faults, not for
// differences between modes, and keeps to the boot and the title.
// At least this many different pictures show in them (the scene changes every frame, the boot and the title not).
#ifdef QB_SANITIZE
constexpr unsigned MODE_FRAMES = 150;
constexpr size_t MODE_PICTURES = 2;
#else
constexpr unsigned MODE_FRAMES = 600;
constexpr size_t MODE_PICTURES = 300;
#endif

const std::string& Disc()
{
  static const std::string path = std::string(QB_TEST_PROGRAMS_DIR) + "/showcase/disc/showcase.cue";
  return path;
}

#define QB_REQUIRE_SHOWCASE_DISC()                                                                                     \
  do                                                                                                                   \
  {                                                                                                                    \
    QB_REQUIRE_TEST_PROGRAMS();                                                                                        \
    if (!std::filesystem::exists(Disc()))                                                                              \
      GTEST_SKIP() << "the showcase disc was not made: xorriso was not found";                                         \
  } while (0)

std::uint32_t Expand5(std::uint32_t c)
{
  return (c << 3) | (c >> 2);
}

// XRGB8888 of a 0xBBGGRR colour after VRAM has kept its top five bits.
std::uint32_t ToXRGB(std::uint32_t colour)
{
  const std::uint32_t r = (colour >> 3) & 31, g = (colour >> 11) & 31, b = (colour >> 19) & 31;
  return (Expand5(r) << 16) | (Expand5(g) << 8) | Expand5(b);
}

struct Picture
{
  std::vector<std::uint32_t> pixels;
  unsigned width = 0, height = 0;

  // A pixel by its line in the 240 drawn: the console shows the middle lines.
  std::uint32_t At(unsigned x, unsigned drawn_y) const
  {
    const unsigned top = (SHOWCASE_HEIGHT - height) / 2;
    return pixels[static_cast<size_t>(drawn_y - top) * width + x];
  }
};

// The text line: each cell of the title text shows the font's ink in white and the sky elsewhere; the lines above
// the text are all sky.
void ExpectTextOverSky(const Picture& p)
{
  ASSERT_EQ(p.width, static_cast<unsigned>(SHOWCASE_WIDTH));
  ASSERT_LE(p.height, static_cast<unsigned>(SHOWCASE_HEIGHT));
  const unsigned top = (SHOWCASE_HEIGHT - p.height) / 2;
  ASSERT_LT(top, static_cast<unsigned>(SHOWCASE_TEXT_Y));
  const std::uint32_t sky = ToXRGB(SHOWCASE_SKY), ink = 0xFFFFFFu;
  unsigned wrong = 0;
  for (unsigned y = top; y < SHOWCASE_TEXT_Y; y++)
  {
    for (unsigned x = 0; x < p.width; x++)
      wrong += ((p.At(x, y) & 0xFFFFFFu) != sky);
  }
  EXPECT_EQ(wrong, 0u) << "lines above the text that are not the clear colour";

  const std::string text = SHOWCASE_TEXT;
  for (size_t i = 0; i < text.size(); i++)
  {
    const int cell = font_cell(text[i]);
    for (unsigned row = 0; row < FONT_CELL; row++)
    {
      for (unsigned col = 0; col < FONT_CELL; col++)
      {
        const bool has_ink = row < FONT_GLYPH_ROWS && col < FONT_GLYPH_COLUMNS && FONT_GLYPHS[cell][row][col] == '#';
        const unsigned x = SHOWCASE_TEXT_X + static_cast<unsigned>(i) * FONT_CELL + col, y = SHOWCASE_TEXT_Y + row;
        EXPECT_EQ(p.At(x, y) & 0xFFFFFFu, has_ink ? ink : sky) << "'" << text[i] << "' at (" << x << ", " << y << ")";
      }
    }
  }
}

class LibretroShowcaseTest : public LoadedCoreTest
{
protected:
  Picture LastPicture() const { return Picture{m_fe.last_pixels, m_fe.last_width, m_fe.last_height}; }

  // The program's counters once its TTY line says it has set them (RAM holds the boot ROM's leftovers before).
  bool Printed(const char* line) const { return HasLogContaining(std::string("showcase: ") + line); }
  std::uint32_t SceneFrames() const { return Printed("scene") ? RamWord(SHOWCASE_FRAMES_ADDR) : 0; }
  // Vertical blanks since the title came on.
  std::uint32_t TitleVBlanks() const
  {
    const std::uint32_t on = RamWord(SHOWCASE_TITLE_VBLANK_ADDR), now = RamWord(SHOWCASE_VBLANKS_ADDR);
    return (Printed("started") && on != 0 && now >= on) ? now - on : 0;
  }

  // Runs until the program has counted `frames` scene frames (or a limit of frontend frames passes).
  void RunToSceneFrame(std::uint32_t frames)
  {
    for (unsigned i = 0; i < 2000 && SceneFrames() < frames; i++)
      Run(1);
    ASSERT_GE(SceneFrames(), frames) << LogText();
  }

  // Loads the disc in one CPU mode and runs it, keeping every frame's hash. NewRec is chosen through a game
  // settings file (the core option does not offer it), under the serial the first run logged.
  std::vector<std::uint64_t> RunInMode(const std::string& mode, unsigned frames)
  {
    m_fe.ClearRecords();
    m_fe.log.clear();
    if (mode == "NewRec")
    {
      m_fe.answers.variables.erase("quellbrook_cpu_mode");
      EXPECT_FALSE(m_settings_file.empty());
      std::filesystem::create_directories(m_dir.path() + "/quellbrook/gamesettings");
      std::ofstream(m_dir.path() + "/quellbrook/gamesettings/" + m_settings_file)
          << "[CPU]\nExecutionMode = NewRec\nFastmemMode = MMap\n";
    }
    else
    {
      m_fe.answers.variables["quellbrook_cpu_mode"] = mode;
    }
    EXPECT_TRUE(Load(Disc())) << LogText();
    Run(frames);
    // The program checks its own pacing: each piece of work fitted before the vertical blank it waits for.
    EXPECT_FALSE(HasLogContaining("showcase: late")) << mode << "\n" << LogText();
    std::vector<std::uint64_t> hashes;
    for (const TestFrontend::Frame& frame : m_fe.frames)
      hashes.push_back(frame.hash);
    static constexpr std::string_view tried = "No game settings found (tried '";
    for (const TestFrontend::LogLine& line : m_fe.log)
    {
      const std::string::size_type at = line.text.find(tried);
      if (at != std::string::npos)
        m_settings_file =
            line.text.substr(at + tried.size(), line.text.find("'", at + tried.size()) - at - tried.size());
    }
    Unload();
    return hashes;
  }

  std::string m_settings_file;
};

TEST_F(LibretroShowcaseTest, EveryCPUModeDrawsTheInterpretersFrames)
{
  QB_REQUIRE_SHOWCASE_DISC();
  const std::vector<std::uint64_t> interpreter = RunInMode("Interpreter", MODE_FRAMES);
  ASSERT_EQ(interpreter.size(), MODE_FRAMES);
  std::vector<std::uint64_t> distinct = interpreter;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_GE(distinct.size(), MODE_PICTURES);

  for (const char* mode : {"CachedInterpreter", "Recompiler", "NewRec"})
  {
    const std::vector<std::uint64_t> hashes = RunInMode(mode, MODE_FRAMES);
    ASSERT_EQ(hashes.size(), interpreter.size()) << mode;
    size_t first_difference = hashes.size();
    for (size_t i = 0; i < hashes.size() && first_difference == hashes.size(); i++)
    {
      if (hashes[i] != interpreter[i])
        first_difference = i;
    }
    EXPECT_EQ(first_difference, hashes.size()) << mode << " first differs at frame " << first_difference + 1;
  }
  EXPECT_TRUE(HasLogContaining("Loading game settings from '" + m_settings_file + "'")) << LogText();
}

// The title picture comes out of the MDEC within its error of the source picture: quantisation, colour
// subsampling and 15 bits.
TEST_F(LibretroShowcaseTest, TitlePictureDecodesToTheSourcePicture)
{
  QB_REQUIRE_SHOWCASE_DISC();
  ASSERT_TRUE(Load(Disc())) << LogText();
  for (unsigned i = 0; i < 2000 && TitleVBlanks() < SHOWCASE_TITLE_FRAMES / 2; i++)
    Run(1);
  ASSERT_GE(TitleVBlanks(), SHOWCASE_TITLE_FRAMES / 2u) << LogText();
  ASSERT_EQ(SceneFrames(), 0u);
  const Picture p = LastPicture();
  ASSERT_EQ(p.width, static_cast<unsigned>(SHOWCASE_WIDTH));
  const unsigned top = (SHOWCASE_HEIGHT - p.height) / 2;
  double total = 0;
  unsigned far_off = 0;
  for (unsigned y = top; y < top + p.height; y++)
  {
    for (unsigned x = 0; x < p.width; x++)
    {
      const ShowcaseTitle::Pixel want = ShowcaseTitle::At(static_cast<int>(x), static_cast<int>(y));
      const std::uint32_t got = p.At(x, y);
      const int d[3] = {static_cast<int>((got >> 16) & 0xFF) - want.r, static_cast<int>((got >> 8) & 0xFF) - want.g,
                        static_cast<int>(got & 0xFF) - want.b};
      for (const int c : d)
      {
        total += std::abs(c);
        far_off += (std::abs(c) > 48);
      }
    }
  }
  const double samples = 3.0 * p.width * p.height;
  EXPECT_LT(total / samples, 6.0);
  EXPECT_LT(far_off / samples, 0.01);
}

class LibretroShowcaseDiscTest : public LibretroShowcaseTest, public ::testing::WithParamInterface<const char*>
{
};

// The cue sheet with its raw sectors and the CHD made from them show the same scene.
TEST_P(LibretroShowcaseDiscTest, SceneShowsTheClearColourAndTheTextLine)
{
  QB_REQUIRE_SHOWCASE_DISC();
  const std::string disc = Disc().substr(0, Disc().size() - 4) + GetParam();
  if (!std::filesystem::exists(disc))
    GTEST_SKIP() << disc << " was not made: chdman was not found";
  ASSERT_TRUE(Load(disc)) << LogText();
  for (const std::uint32_t frame : {2u, 90u, 200u})
  {
    RunToSceneFrame(frame);
    SCOPED_TRACE(frame);
    ExpectTextOverSky(LastPicture());
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LibretroShowcaseDiscTest, ::testing::Values(".cue", ".chd"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param + 1); });

// With nothing pressed the camera keeps to its path; the pad's right button turns it away from there, and so does
// the left stick once the program has switched the pad into its analog mode.
TEST_F(LibretroShowcaseTest, PadMovesTheCamera)
{
  QB_REQUIRE_SHOWCASE_DISC();
  constexpr std::uint32_t FRAME = 60;
  const auto run = [this]
  {
    m_fe.log.clear();
    EXPECT_TRUE(Load(Disc())) << LogText();
    RunToSceneFrame(FRAME);
    const Picture p = LastPicture();
    Unload();
    return p;
  };
  const Picture on_path = run();

  m_fe.input_state = [this](unsigned port, unsigned device, unsigned, unsigned id) -> std::int16_t
  { return port == 0 && device == RETRO_DEVICE_JOYPAD && id == RETRO_DEVICE_ID_JOYPAD_RIGHT && SceneFrames() > 0; };
  const Picture button = run();
  m_fe.input_state = [this](unsigned port, unsigned device, unsigned index, unsigned id) -> std::int16_t
  {
    const bool stick = port == 0 && device == RETRO_DEVICE_ANALOG && index == RETRO_DEVICE_INDEX_ANALOG_LEFT &&
                       id == RETRO_DEVICE_ID_ANALOG_X;
    return (stick && SceneFrames() > 0) ? 0x7FFF : 0;
  };
  const Picture stick = run();
  m_fe.input_state = nullptr;

  EXPECT_NE(button.pixels, on_path.pixels);
  EXPECT_NE(stick.pixels, on_path.pixels);
  EXPECT_NE(stick.pixels, button.pixels);
  // Only the scene moved: the text line is the same.
  ExpectTextOverSky(button);
  ExpectTextOverSky(stick);
}

struct Window
{
  size_t begin, end; // audio frames
};

// Root mean square and the frequency from zero crossings of the left channel.
void Measure(const std::vector<std::int16_t>& audio, Window w, double* rms, double* hz)
{
  double sum = 0;
  unsigned crossings = 0;
  for (size_t f = w.begin; f < w.end; f++)
  {
    const double s = audio[f * 2];
    sum += s * s;
    if (f > w.begin && (audio[(f - 1) * 2] < 0) != (audio[f * 2] < 0))
      crossings++;
  }
  const double frames = static_cast<double>(w.end - w.begin);
  *rms = std::sqrt(sum / frames);
  *hz = crossings / 2.0 / (frames / 44100.0);
}

// The XA stream plays from the scene's start, the CD-DA track after it: each window holds its own tone.
TEST_F(LibretroShowcaseTest, XAStreamThenCDDATrackAreHeard)
{
  QB_REQUIRE_SHOWCASE_DISC();
  ASSERT_TRUE(Load(Disc())) << LogText();
  // The audio frames at which the program reached each scene frame.
  std::vector<size_t> audio_at;
  constexpr std::uint32_t last = SHOWCASE_XA_FRAMES + 180;
  for (unsigned i = 0; i < 3000 && SceneFrames() < last; i++)
  {
    Run(1);
    while (audio_at.size() <= std::min(SceneFrames(), last))
      audio_at.push_back(m_fe.audio.size() / 2);
  }
  ASSERT_GE(SceneFrames(), last) << LogText();

  double rms, hz;
  Measure(m_fe.audio, Window{audio_at[40], audio_at[SHOWCASE_XA_FRAMES - 10]}, &rms, &hz);
  EXPECT_GT(rms, 1000.0);
  EXPECT_NEAR(hz, SHOWCASE_XA_TONE_HZ, SHOWCASE_XA_TONE_HZ * 0.03);
  Measure(m_fe.audio, Window{audio_at[SHOWCASE_XA_FRAMES + 60], audio_at[SHOWCASE_XA_FRAMES + 180]}, &rms, &hz);
  EXPECT_GT(rms, 1000.0);
  EXPECT_NEAR(hz, SHOWCASE_CDDA_TONE_HZ, SHOWCASE_CDDA_TONE_HZ * 0.03);
}

Picture ReadPNG(const std::string& path)
{
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return p;
  image.format = PNG_FORMAT_BGRA;
  p.pixels.resize(static_cast<size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr))
    return Picture{};
  p.width = image.width;
  p.height = image.height;
  return p;
}

// The main job: scripts/run boots the showcase disc and writes the last frame, which shows the scene's text line,
// and a contact sheet of six frames, and prints what ran.
TEST_F(LibretroShowcaseTest, RunScriptWritesTheLastFrameAndAContactSheet)
{
#ifndef QB_RUN_SCRIPT
  GTEST_SKIP() << "scripts/run works on build/release only";
#else
  QB_REQUIRE_SHOWCASE_DISC();
  const std::string png = m_dir.path() + "/run.png";
  const std::string command =
      std::string("QB_NO_BUILD=1 ") + QB_RUN_SCRIPT + " '" + png + "' > '" + m_dir.path() + "/run.out' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream out(m_dir.path() + "/run.out");
  const std::string printed((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  // Printed into a file, not a terminal: the program's colour sequences are taken out.
  EXPECT_NE(printed.find("[TTY] showcase: started\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[TTY] showcase: scene\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
  EXPECT_NE(printed.find("600 frames, "), std::string::npos) << printed;
  EXPECT_NE(printed.find("Contact sheet of frames 100 200 300 400 500 600"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Wrote " + png), std::string::npos) << printed;

  const Picture last = ReadPNG(png);
  ASSERT_FALSE(last.pixels.empty());
  ExpectTextOverSky(last);

  const Picture sheet = ReadPNG(m_dir.path() + "/run-sheet.png");
  EXPECT_EQ(sheet.width, 3 * last.width + 4 * 4);
  EXPECT_EQ(sheet.height, 2 * last.height + 3 * 4);
#endif
}

} // namespace
