#include "core/system/system.h"

#include "libretro/loaded_core.h"
#include "libretro/test_frontend.h"

#include "programs/demo/demo.h"
#include "programs/gpu_display/gpu_display.h"
#include "programs/test_programs.h"
#include "support/psf_file.h"
#include "support/temp_dir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace
{

class LibretroHostTest : public LoadedCoreTest
{
protected:
  void LoadProgram(const char* name) { ASSERT_TRUE(Load(TestPrograms::File(name, ".exe"))) << LogText(); }
};

TEST_F(LibretroHostTest, SystemInfoAndNoContent)
{
  EXPECT_EQ(core().retro_api_version(), 1u);

  retro_system_info info;
  core().retro_get_system_info(&info);
  EXPECT_STREQ(info.library_name, "Quellbrook");
  EXPECT_STREQ(info.valid_extensions, "cue|bin|img|iso|chd|ecm|mds|ccd|pbp|m3u|exe|psexe|psf");
  EXPECT_TRUE(info.need_fullpath);
  EXPECT_FALSE(info.block_extract);

  EXPECT_TRUE(m_fe.HasRequest(RETRO_ENVIRONMENT_GET_LOG_INTERFACE));
  EXPECT_TRUE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME));

  m_fe.ClearRecords();
  EXPECT_FALSE(core().retro_load_game(nullptr));
  retro_game_info no_path = {};
  EXPECT_FALSE(core().retro_load_game(&no_path));
  EXPECT_TRUE(m_fe.requests.empty());

  EXPECT_EQ(core().retro_get_region(), 0u);
  EXPECT_EQ(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
  EXPECT_EQ(core().retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 0u);

  retro_system_av_info av;
  core().retro_get_system_av_info(&av);
  EXPECT_EQ(av.timing.sample_rate, 44100.0);
  EXPECT_EQ(av.timing.fps, 60.0);
  EXPECT_EQ(av.geometry.base_width, 320u);
  EXPECT_EQ(av.geometry.base_height, 240u);
}

TEST_F(LibretroHostTest, RefusedRequestsEndTheLoad)
{
  m_fe.answers.pixel_format = false;
  EXPECT_FALSE(LoadContent("/nonexistent.exe"));
  EXPECT_TRUE(m_fe.HasLog(RETRO_LOG_ERROR, "[LibretroHost] The frontend does not support XRGB8888 output."));

  m_fe.answers.pixel_format = true;
  m_fe.answers.system_directory.reset();
  EXPECT_FALSE(LoadContent("/nonexistent.exe"));
  EXPECT_TRUE(m_fe.HasLog(RETRO_LOG_ERROR, "[LibretroHost] The frontend did not provide a system directory."));
}

// A load that cannot boot ends in retro_load_game with its reason in the log and as a frontend message (RetroArch
// itself only says that loading failed), before any hardware context is asked for; the process state is released.
// RetroArch shows about one line of a message: each one fits in 80 characters, with what the player must act on
// first, however long the folders and names; the log holds the whole reason.
TEST_F(LibretroHostTest, FailedLoadShowsItsReason)
{
  constexpr size_t MESSAGE_LENGTH = 80;
  const std::string short_dir = m_dir.path();
  const std::string long_dir = short_dir + "/a folder with a name long enough to push everything after it off the line";
  const std::string long_name = "an image name that is long enough to fill a whole notification on its own";
  std::filesystem::create_directories(long_dir);
  for (const std::string& dir : {short_dir, long_dir})
  {
    std::ofstream(dir + "/game.exe") << "not really an executable";
    std::ofstream(dir + "/notes.txt") << "a text file";
    std::ofstream(dir + "/" + long_name + ".txt") << "a text file";
    std::ofstream(dir + "/game.cue") << "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  }
  struct Case
  {
    const char* name;
    bool bios;
    std::string content;
    std::string message_start;
    std::string log_start;
  };
  const std::string bios_log = "No PS1 BIOS image found: put a BIOS image dumped from a console (scph5501.bin for "
                               "North America, scph5500.bin for Japan, scph5502.bin for Europe; any file name works) "
                               "into the system folder '";
  const Case cases[] = {
      {"no BIOS", false, short_dir + "/game.exe", "No PS1 BIOS in " + short_dir, bios_log + short_dir + "'."},
      // A folder too long for the line keeps its end, which names it.
      {"no BIOS, long folder", false, long_dir + "/game.exe", "No PS1 BIOS in ...", bios_log + long_dir + "'."},
      {"missing track file", true, short_dir + "/game.cue",
       "Cannot open 'game.cue': Failed to open track filename 'game.bin'", "Failed to open CD image 'game.cue': "},
      {"missing track file, long folder", true, long_dir + "/game.cue",
       "Cannot open 'game.cue': Failed to open track filename 'game.bin'", "Failed to open CD image 'game.cue': "},
      {"unknown file type", true, short_dir + "/notes.txt",
       "Cannot load 'notes.txt': not a disc image, PS-EXE or PSF file.",
       "Quellbrook cannot load 'notes.txt': a .txt file is not a disc image, PS-EXE or PSF file (cue, bin"},
      {"unknown file type, long name", true, short_dir + "/" + long_name + ".txt",
       "Cannot load 'an imag...on its own.txt': not a disc image",
       "Quellbrook cannot load '" + long_name + ".txt': a .txt file"},
      {"missing executable", true, short_dir + "/gone.exe", "Cannot open 'gone.exe': the file does not exist.",
       "Cannot open 'gone.exe': the file does not exist."},
  };
  // Hardware output would boot only at the context reset; the load fails before it is asked for.
  m_fe.answers.preferred_hw_render = RETRO_HW_CONTEXT_OPENGL_CORE;
  m_fe.answers.hw_contexts = {RETRO_HW_CONTEXT_OPENGL_CORE};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(short_dir + "/bios.bin");
    std::filesystem::remove(long_dir + "/bios.bin");
    const std::string dir = std::filesystem::path(c.content).parent_path();
    m_fe.answers.system_directory = dir;
    if (c.bios && InstallBIOS() && dir != short_dir)
      std::filesystem::copy_file(short_dir + "/bios.bin", dir + "/bios.bin");
    m_fe.ClearRecords();
    EXPECT_FALSE(LoadContent(c.content));
    ASSERT_EQ(m_fe.messages.size(), 1u) << LogText();
    const std::string& message = m_fe.messages[0];
    EXPECT_LE(message.size(), MESSAGE_LENGTH) << message;
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_TRUE(HasLogContaining("[LibretroHost] " + c.log_start)) << LogText();
    EXPECT_FALSE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_HW_RENDER));
    EXPECT_EQ(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
  }
  // The long folder's end is on the line.
  m_fe.answers.system_directory = long_dir;
  m_fe.ClearRecords();
  std::filesystem::remove(long_dir + "/bios.bin");
  EXPECT_FALSE(LoadContent(long_dir + "/game.exe"));
  ASSERT_EQ(m_fe.messages.size(), 1u);
  EXPECT_TRUE(m_fe.messages[0].ends_with("push everything after it off the line")) << m_fe.messages[0];

  // The process state was released, so a later load starts it again.
  QB_REQUIRE_TEST_PROGRAMS();
  m_fe.answers.system_directory = short_dir;
  m_fe.answers.preferred_hw_render.reset();
  m_fe.ClearRecords();
  ASSERT_TRUE(InstallBIOS());
  EXPECT_TRUE(LoadContent(TestPrograms::File("demo", ".exe"))) << LogText();
  EXPECT_TRUE(m_fe.messages.empty());
}

TEST_F(LibretroHostTest, FoldersBelowTheSystemDirectory)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("demo");
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.path() + "/quellbrook"));
}

// A system directory given relative to the frontend's working directory is the same folder: the BIOS is found in
// it and the core's folders go below it, not below a copy of the relative path inside them.
TEST_F(LibretroHostTest, ARelativeSystemDirectoryIsTakenFromTheWorkingDirectory)
{
  QB_REQUIRE_TEST_PROGRAMS();
  // The frontend runs in the system directory's parent and names it by its bare name, as RetroArch's "system".
  const std::filesystem::path dir(m_dir.path());
  const std::filesystem::path saved_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.parent_path());
  m_fe.answers.system_directory = dir.filename().string();
  InstallBIOS();
  const bool loaded = LoadContent(TestPrograms::File("demo", ".exe"));
  std::filesystem::current_path(saved_cwd);
  ASSERT_TRUE(loaded) << LogText();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "quellbrook"));
  EXPECT_FALSE(std::filesystem::exists(dir / "quellbrook" / dir.filename()));
  Run(10);
  EXPECT_FALSE(m_fe.frames.empty());
}

TEST_F(LibretroHostTest, SoftwareFramesArePackedXRGB8888)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("demo");

  retro_system_av_info av;
  core().retro_get_system_av_info(&av);
  EXPECT_EQ(av.timing.sample_rate, 44100.0);
  EXPECT_EQ(av.geometry.max_width, 1024u);
  EXPECT_EQ(av.geometry.max_height, 512u);

  Run(60);
  ASSERT_EQ(m_fe.frames.size(), 60u);
  // Until the program turns the display on there is no picture, and the frame repeats; from then on every frame
  // has one.
  size_t first_picture = 0;
  while (first_picture < m_fe.frames.size() && m_fe.frames[first_picture].dupe)
    first_picture++;
  EXPECT_LE(first_picture, 2u);
  std::set<std::pair<unsigned, unsigned>> sizes;
  for (size_t i = first_picture; i < m_fe.frames.size(); i++)
  {
    const TestFrontend::Frame& frame = m_fe.frames[i];
    ASSERT_FALSE(frame.dupe) << i;
    EXPECT_EQ(frame.pitch, frame.width * 4u);
    sizes.insert({frame.width, frame.height});
  }
  for (std::uint32_t pixel : m_fe.last_pixels)
    ASSERT_EQ(pixel >> 24, 0u);
  // A frame of unchanged size is handed over from the same buffer.
  for (size_t i = 31; i < m_fe.frames.size(); i++)
    EXPECT_EQ(m_fe.frames[i].data, m_fe.frames[30].data) << i;

  // A frontend write into the program's code pages neither crashes nor leaves it running stale code.
  std::uint8_t* ram = static_cast<std::uint8_t*>(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
  ASSERT_NE(ram, nullptr);
  std::vector<std::uint8_t> code(ram + 0x10000, ram + 0x11000);
  std::copy(code.begin(), code.end(), ram + 0x10000);
  Run(5);
  EXPECT_EQ(m_fe.frames.size(), 65u);
  EXPECT_NE(m_fe.frames[63].hash, m_fe.frames[64].hash);

  // Geometry goes to the frontend only when it changes.
  EXPECT_LE(m_fe.geometry_changes.size(), sizes.size());
  for (size_t i = 1; i < m_fe.geometry_changes.size(); i++)
  {
    EXPECT_FALSE(m_fe.geometry_changes[i].base_width == m_fe.geometry_changes[i - 1].base_width &&
                 m_fe.geometry_changes[i].base_height == m_fe.geometry_changes[i - 1].base_height &&
                 m_fe.geometry_changes[i].aspect_ratio == m_fe.geometry_changes[i - 1].aspect_ratio);
  }
}

// 8-bit value of a 5-bit component, as the display read-back widens it.
static std::uint32_t Expand5(std::uint32_t c)
{
  return (c << 3) | (c >> 2);
}

// XRGB8888 of a GP0 fill colour (0xBBGGRR) after VRAM has kept its top five bits.
static std::uint32_t FillToXRGB(std::uint32_t colour)
{
  const std::uint32_t r = (colour >> 3) & 31, g = (colour >> 11) & 31, b = (colour >> 19) & 31;
  return (Expand5(r) << 16) | (Expand5(g) << 8) | Expand5(b);
}

// Runs frames, then checks the last picture against the square the program counted for it, and its TTY line.
static void ExpectDemoPicture(TestFrontend& fe, const TestFrontend::Core& core, unsigned frames)
{
  fe.ClearRecords();
  std::vector<std::uint32_t> shown;
  for (unsigned i = 0; i < frames; i++)
  {
    core.retro_run();
    std::uint32_t frame;
    std::memcpy(&frame,
                static_cast<const std::uint8_t*>(core.retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM)) +
                    (DEMO_FRAME_ADDR & 0x1FFFFFu),
                sizeof(frame));
    shown.push_back(frame);
  }
  ASSERT_EQ(fe.frames.size(), frames);
  EXPECT_EQ(fe.last_width, static_cast<unsigned>(DEMO_WIDTH));
  EXPECT_GT(shown.back(), 30u);

  const std::uint32_t background = FillToXRGB(DEMO_BACKGROUND);
  const std::uint32_t square = FillToXRGB(DEMO_SQUARE_COLOUR);
  const unsigned x0 = DEMO_SQUARE_X(shown.back());
  // The console shows the middle 224 of the 240 lines drawn.
  ASSERT_LE(fe.last_height, static_cast<unsigned>(DEMO_HEIGHT));
  const unsigned top = (DEMO_HEIGHT - fe.last_height) / 2;
  for (unsigned y = 0; y < fe.last_height; y++)
  {
    for (unsigned x = 0; x < fe.last_width; x++)
    {
      const bool inside = x >= x0 && x < x0 + DEMO_SQUARE_SIZE && y + top >= DEMO_SQUARE_Y &&
                          y + top < DEMO_SQUARE_Y + DEMO_SQUARE_SIZE;
      ASSERT_EQ(fe.last_pixels[y * fe.last_width + x], inside ? square : background) << x << "," << y;
    }
  }

  // The square moves, so the frames differ; the size stays, so the geometry was sent at most once.
  EXPECT_NE(fe.frames[frames - 2].hash, fe.frames[frames - 1].hash);
  EXPECT_LE(fe.geometry_changes.size(), 1u);
}

static bool HasDemoTTYLine(const TestFrontend& fe)
{
  for (const TestFrontend::LogLine& line : fe.log)
  {
    if (line.text == "[TTY] \x1b[1;34mdemo: started\x1b[0m")
      return true;
  }
  return false;
}

// RetroArch calls retro_set_environment three times, the later calls without the log interface: the core keeps the
// interface it took, so the program's TTY line from retro_run still reaches the frontend's log.
TEST_F(LibretroHostTest, LogInterfaceIsKeptWhenLaterEnvironmentCallsOfferNone)
{
  QB_REQUIRE_TEST_PROGRAMS();
  // The first call (with the interface) was made by the fixture; Connect calls retro_set_environment again.
  m_fe.answers.log_interface = false;
  m_fe.ClearRecords();
  m_fe.Connect();
  m_fe.Connect();
  EXPECT_EQ(std::count(m_fe.requests.begin(), m_fe.requests.end(), RETRO_ENVIRONMENT_GET_LOG_INTERFACE), 2);

  LoadProgram("demo");
  m_fe.ClearRecords();
  Run(60);
  EXPECT_TRUE(HasDemoTTYLine(m_fe)) << LogText();
}

// Rising zero crossings of the left channel over the recorded sound.
static void ExpectDemoTone(const TestFrontend& fe)
{
  const size_t frames = fe.audio.size() / 2;
  ASSERT_GT(frames, 44100u);
  size_t first = 0, last = 0, crossings = 0;
  for (size_t i = 1; i < frames; i++)
  {
    if (fe.audio[(i - 1) * 2] < 0 && fe.audio[i * 2] >= 0)
    {
      if (crossings == 0)
        first = i;
      last = i;
      crossings++;
    }
  }
  ASSERT_GT(crossings, 100u);
  const double period = static_cast<double>(last - first) / static_cast<double>(crossings - 1);
  EXPECT_NEAR(period, DEMO_TONE_PERIOD_SAMPLES, DEMO_TONE_PERIOD_SAMPLES * 0.01);
}

// The gpu_display program's VRAM, drawn here the way the program draws it.
class DisplayProgramVRAM
{
public:
  // Draws everything the program has drawn by the time it shows mode.
  explicit DisplayProgramVRAM(std::uint32_t mode)
  {
    Picture(320, 240, 0);
    if (mode >= GPU_DISPLAY_MODE_INTERLACED)
    {
      Picture(640, 480, 5);
      for (std::uint32_t y = 0; y < 480; y += 3)
        Fill(gpu_display_colour(y + 7), 0, y, 320, 1);
    }
    if (mode >= GPU_DISPLAY_MODE_24BIT)
      Picture(480, 240, 11);
    if (mode >= GPU_DISPLAY_MODE_24BIT_SKIP)
      Picture(512, 240, 17);
  }

  std::uint16_t At(std::uint32_t x, std::uint32_t y) const { return m_vram[y * 1024 + x]; }
  std::uint8_t Byte(std::uint32_t offset, std::uint32_t y) const
  {
    return static_cast<std::uint8_t>(At(offset / 2, y) >> (8 * (offset & 1)));
  }

private:
  // A fill keeps the top five bits of each channel, mask bit clear.
  void Fill(std::uint32_t colour, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)
  {
    const std::uint16_t p =
        static_cast<std::uint16_t>(((colour >> 3) & 31) | (((colour >> 11) & 31) << 5) | (((colour >> 19) & 31) << 10));
    for (std::uint32_t r = y; r < y + h; r++)
      std::fill_n(&m_vram[r * 1024 + x], w, p);
  }

  void Picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
  {
    for (std::uint32_t x = 0; x < width; x += 16)
      Fill(gpu_display_colour(seed + x / 16), x, 0, 16, height);
    const std::uint32_t bx = width / 3 + 1, by = height / 3 + 1;
    for (std::uint32_t row = 0; row < 32; row++)
      for (std::uint32_t col = 0; col < 64; col++)
        m_vram[(by + row) * 1024 + bx + col] = static_cast<std::uint16_t>(gpu_display_block_halfword(col, row));
  }

  std::vector<std::uint16_t> m_vram = std::vector<std::uint16_t>(1024 * 512);
};

// A 15-bit pixel as an RGBA8 pass writes it after sampling the RGB565 display texture (six green bits: the five
// above a copy of their top bit).
static std::uint32_t Sampled565ToXRGB(std::uint16_t p)
{
  const std::uint32_t g5 = (p >> 5) & 31;
  const std::uint32_t r = p & 31, g = (g5 << 1) | (g5 >> 4), b = (p >> 10) & 31;
  return (((r * 255 + 15) / 31) << 16) | (((g * 255 + 31) / 63) << 8) | ((b * 255 + 15) / 31);
}

// The software renderer's pictures reach the frontend with the pixels the display path gives them on a device, made
// on the CPU: a progressive 15-bit picture as its display texture, an interlaced one woven by the deinterlacing pass,
// and a 24-bit one that starts left of the visible area with its first pixels skipped.
TEST_F(LibretroHostTest, SoftwarePicturesComeThroughTheDisplayPath)
{
  QB_REQUIRE_TEST_PROGRAMS();
  m_fe.answers.variables["quellbrook_crop_mode"] = "None";
  m_fe.answers.variables["quellbrook_deinterlacing"] = "Weave";
  m_fe.answers.variables["quellbrook_disable_interlacing"] = "false";
  LoadProgram("gpu_display");
  // The software renderer's pictures are made on the CPU: no device is created for them.
  EXPECT_TRUE(HasLogContaining("the picture is made on the CPU")) << LogText();
  EXPECT_FALSE(HasLogContaining("Trying to create a")) << LogText();

  const auto run_to_mode = [&](std::uint32_t mode)
  {
    for (unsigned frame = 0; frame < 600 && RamWord(GPU_DISPLAY_MODE_ADDR) != mode; frame++)
      core().retro_run();
    ASSERT_EQ(RamWord(GPU_DISPLAY_MODE_ADDR), mode);
    Run(4);
    ASSERT_EQ(RamWord(GPU_DISPLAY_MODE_ADDR), mode) << "the mode is held longer than the test looks";
  };
  const auto count_mismatches = [&](const auto& expected)
  {
    unsigned mismatches = 0;
    for (unsigned y = 0; y < m_fe.last_height; y++)
      for (unsigned x = 0; x < m_fe.last_width; x++)
        mismatches += (m_fe.last_pixels[y * m_fe.last_width + x] != expected(x, y));
    return mismatches;
  };

  {
    SCOPED_TRACE("320 x 240 15-bit");
    run_to_mode(GPU_DISPLAY_MODE_15BIT);
    const DisplayProgramVRAM vram(GPU_DISPLAY_MODE_15BIT);
    ASSERT_EQ(m_fe.last_width, 320u);
    ASSERT_EQ(m_fe.last_height, 240u);
    // The RGB565 display texture read back: each five-bit channel widened.
    EXPECT_EQ(count_mismatches(
                  [&](unsigned x, unsigned y)
                  {
                    const std::uint16_t p = vram.At(x, y);
                    return (Expand5(p & 31) << 16) | (Expand5((p >> 5) & 31) << 8) | Expand5((p >> 10) & 31);
                  }),
              0u);
  }

  {
    SCOPED_TRACE("640 x 480 interlaced, woven");
    run_to_mode(GPU_DISPLAY_MODE_INTERLACED);
    const DisplayProgramVRAM vram(GPU_DISPLAY_MODE_INTERLACED);
    ASSERT_EQ(m_fe.last_width, 640u);
    ASSERT_EQ(m_fe.last_height, 480u);
    EXPECT_EQ(count_mismatches([&](unsigned x, unsigned y) { return Sampled565ToXRGB(vram.At(x, y)); }), 0u);
  }

  {
    SCOPED_TRACE("24-bit from column 16, 5 pixels skipped");
    run_to_mode(GPU_DISPLAY_MODE_24BIT_SKIP);
    const DisplayProgramVRAM vram(GPU_DISPLAY_MODE_24BIT_SKIP);
    // 40 ticks of the range lie left of the visible 488: 5 dots of 8, so 315 are shown, from byte 2 * 16 + 3 * 5.
    constexpr unsigned SKIP = (488 - GPU_DISPLAY_SKIP_X1) / 8;
    ASSERT_EQ(m_fe.last_width, 320u - SKIP);
    ASSERT_EQ(m_fe.last_height, 240u);
    const unsigned start = 2 * GPU_DISPLAY_SKIP_START_X + 3 * SKIP;
    EXPECT_EQ(count_mismatches(
                  [&](unsigned x, unsigned y)
                  {
                    const unsigned o = start + 3 * x;
                    return (std::uint32_t(vram.Byte(o, y)) << 16) | (std::uint32_t(vram.Byte(o + 1, y)) << 8) |
                           vram.Byte(o + 2, y);
                  }),
              0u);
  }
}

// One frame of run-ahead in the core's own instance shows the plain run's pictures of an interlaced picture that moves
// every field, in each deinterlacing mode: a state load takes back the fields of the frames it undoes, so Adaptive
// compares the same four frames' fields as the plain run.
TEST_F(LibretroHostTest, RunAheadShowsThePlainRunsDeinterlacedPictures)
{
  QB_REQUIRE_TEST_PROGRAMS();
  constexpr unsigned LEAD = 30, STEPS = 24;
  m_fe.answers.variables["quellbrook_disable_interlacing"] = "false";
  for (const char* mode : {"Adaptive", "Weave", "Blend"})
  {
    SCOPED_TRACE(mode);
    m_fe.answers.variables["quellbrook_deinterlacing"] = mode;
    std::vector<TestFrontend::Frame> plain;
    std::vector<std::uint64_t> shown;
    RunPlainAndAhead([this]() { LoadProgram("interlace_motion"); }, LEAD, STEPS, &plain, &shown);
    ASSERT_EQ(plain.size(), STEPS + 1);
    ASSERT_EQ(shown.size(), STEPS);
    std::set<std::uint64_t> pictures;
    for (const TestFrontend::Frame& frame : plain)
    {
      ASSERT_EQ(frame.width, 640u);
      // Blend's picture has a field's lines.
      ASSERT_GT(frame.height, std::strcmp(mode, "Blend") ? 400u : 200u);
      pictures.insert(frame.hash);
    }
    ASSERT_GT(pictures.size(), STEPS / 2) << "the picture does not move";
    for (unsigned i = 0; i < STEPS; i++)
      EXPECT_EQ(shown[i], plain[i + 1].hash) << "step " << i;
  }
}

TEST_F(LibretroHostTest, DemoPictureAndTextStartAtOnce)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("demo");
  ExpectDemoPicture(m_fe, core(), 40);
  EXPECT_TRUE(HasDemoTTYLine(m_fe));
}

TEST_F(LibretroHostTest, DemoToneHasItsPitch)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("demo");
  Run(10);
  m_fe.ClearRecords();
  Run(120);
  ExpectDemoTone(m_fe);
}

// The demo packed as a PSF library below a MiniPSF of one word: the library gives the start registers and the
// tone plays.
TEST_F(LibretroHostTest, DemoAsAMiniPSFPlaysItsTone)
{
  QB_REQUIRE_TEST_PROGRAMS();
  InstallBIOS();
  const std::vector<std::uint8_t> demo = TestPrograms::Read("demo", ".exe");
  ASSERT_FALSE(demo.empty());
  PSFFile::ExeLayout layout;
  layout.entry = 0x80000000; // never used: the start registers come from the library
  layout.load = 0x801F0000;
  const std::vector<std::uint8_t> lib = PSFFile::MakePSF(demo);
  const std::vector<std::uint8_t> mini = PSFFile::MakePSF(PSFFile::MakeExe(layout, {0, 0, 0, 0}), "_lib=demo.psflib\n");
  std::ofstream(m_dir.path() + "/demo.psflib", std::ios::binary)
      .write(reinterpret_cast<const char*>(lib.data()), static_cast<std::streamsize>(lib.size()));
  std::ofstream(m_dir.path() + "/song.minipsf", std::ios::binary)
      .write(reinterpret_cast<const char*>(mini.data()), static_cast<std::streamsize>(mini.size()));

  ASSERT_TRUE(LoadContent(m_dir.path() + "/song.minipsf")) << LogText();
  Run(10);
  m_fe.ClearRecords();
  Run(120);
  ExpectDemoTone(m_fe);
}

// The demo disc, as a cue sheet with raw sectors and as a plain ISO, boots through the boot ROM's disc boot.
class LibretroDemoDiscTest : public LibretroHostTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(LibretroDemoDiscTest, BootsThroughTheBootROM)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::string disc = std::string(QB_TEST_PROGRAMS_DIR) + "/demo/disc/demo" + GetParam();
  if (!std::filesystem::exists(disc))
    GTEST_SKIP() << "the demo disc was not made: xorriso was not found";
  ASSERT_TRUE(Load(disc)) << LogText();
  // The boot ROM starts the drive and reads SYSTEM.CNF and the program first.
  Run(120);
  EXPECT_TRUE(HasDemoTTYLine(m_fe)) << LogText();
  ExpectDemoPicture(m_fe, core(), 180);
  m_fe.ClearRecords();
  Run(120);
  ExpectDemoTone(m_fe);
}

// NewRec is chosen through a game settings file (the core option does not offer it): the demo disc shows the
// same pictures at the same frame numbers as under the default mode, which runs the interpreter.
TEST_F(LibretroHostTest, DemoDiscUnderNewRecShowsTheInterpretersFrames)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::string disc = std::string(QB_TEST_PROGRAMS_DIR) + "/demo/disc/demo.cue";
  if (!std::filesystem::exists(disc))
    GTEST_SKIP() << "the demo disc was not made: xorriso was not found";
  InstallBIOS();

  const auto run_frames = [this, &disc](std::string* settings_file)
  {
    m_fe.ClearRecords();
    m_fe.log.clear();
    EXPECT_TRUE(Load(disc)) << LogText();
    Run(300);
    std::vector<uint64_t> hashes;
    for (const TestFrontend::Frame& frame : m_fe.frames)
      hashes.push_back(frame.hash);
    // The file the core looked for names the disc's serial.
    static constexpr std::string_view tried = "No game settings found (tried '";
    for (const TestFrontend::LogLine& line : m_fe.log)
    {
      const std::string::size_type at = line.text.find(tried);
      if (settings_file && at != std::string::npos)
        *settings_file =
            line.text.substr(at + tried.size(), line.text.find("'", at + tried.size()) - at - tried.size());
    }
    core().retro_unload_game();
    m_loaded = false;
    return hashes;
  };

  std::string settings_file;
  const std::vector<uint64_t> interpreter = run_frames(&settings_file);
  ASSERT_FALSE(settings_file.empty()) << LogText();
  std::filesystem::create_directories(m_dir.path() + "/quellbrook/gamesettings");
  std::ofstream(m_dir.path() + "/quellbrook/gamesettings/" + settings_file)
      << "[CPU]\nExecutionMode = NewRec\nFastmemMode = MMap\n";
  const std::vector<uint64_t> newrec = run_frames(nullptr);
  ASSERT_EQ(newrec.size(), interpreter.size());
  EXPECT_NE(interpreter.front(), interpreter.back());
  for (size_t i = 0; i < newrec.size(); i++)
    EXPECT_EQ(newrec[i], interpreter[i]) << "frame " << i;
  EXPECT_NE(LogText().find("Loading game settings from '" + settings_file + "'"), std::string::npos) << LogText();
}

// The demo disc under the recompiler shows, frame for frame, the picture the interpreter shows.
TEST_F(LibretroHostTest, DemoDiscUnderTheRecompilerShowsTheInterpretersPictures)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::string disc = std::string(QB_TEST_PROGRAMS_DIR) + "/demo/disc/demo.cue";
  if (!std::filesystem::exists(disc))
    GTEST_SKIP() << "the demo disc was not made: xorriso was not found";
  InstallBIOS();

  constexpr int FRAMES = 240, EVERY = 30;
  std::vector<std::vector<std::uint32_t>> pictures[2];
  const char* const modes[2] = {"Interpreter", "Recompiler"};
  for (int i = 0; i < 2; i++)
  {
    m_fe.answers.variables["quellbrook_cpu_mode"] = modes[i];
    ASSERT_TRUE(Load(disc)) << LogText();
    for (int frame = 1; frame <= FRAMES; frame++)
    {
      Run(1);
      // A frame without a picture (the display still off) is recorded as empty.
      if (frame % EVERY == 0)
        pictures[i].push_back(m_fe.frames.back().dupe ? std::vector<std::uint32_t>() : m_fe.last_pixels);
    }
    core().retro_unload_game();
    m_loaded = false;
  }

  ASSERT_EQ(pictures[0].size(), pictures[1].size());
  for (size_t i = 0; i < pictures[0].size(); i++)
    EXPECT_TRUE(pictures[0][i] == pictures[1][i]) << "frame " << (i + 1) * EVERY;
  // The square moved: the pictures are not all one.
  ASSERT_FALSE(pictures[0].back().empty());
  EXPECT_NE(pictures[0].front(), pictures[0].back());
}

INSTANTIATE_TEST_SUITE_P(Forms, LibretroDemoDiscTest, ::testing::Values(".cue", ".iso"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param + 1); });

static size_t CountThreads()
{
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task"))
  {
    while (dirent* entry = readdir(dir))
      count += (entry->d_name[0] != '.');
    closedir(dir);
  }
  return count;
}

TEST_F(LibretroHostTest, AudioIsDrainedAndACallbackThatTakesNothingDoesNotHang)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("demo");

  size_t before = 0;
  for (unsigned i = 0; i < 120; i++)
  {
    core().retro_run();
    const size_t frames = (m_fe.audio.size() - before) / 2;
    EXPECT_LE(frames, 8832u);
    before = m_fe.audio.size();
  }
  const double per_frame = static_cast<double>(m_fe.audio.size() / 2) / 120.0;
  EXPECT_NEAR(per_frame, 735.0, 40.0);

  m_fe.answers.audio_take = 0;
  const size_t calls = m_fe.audio_calls;
  Run(10);
  EXPECT_LE(m_fe.audio_calls - calls, 10u);
}

TEST_F(LibretroHostTest, SaveStates)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("demo");
  Run(30);

  const size_t size = core().retro_serialize_size();
  EXPECT_GE(size, 0x500000u);
  std::vector<std::uint8_t> state(size);
  ASSERT_TRUE(core().retro_serialize(state.data(), state.size()));
  EXPECT_EQ(std::memcmp(state.data(), "LKSC", 4), 0);
  std::uint32_t version;
  std::memcpy(&version, state.data() + 4, sizeof(version));
  EXPECT_EQ(version, System::SAVE_STATE_VERSION);

  std::uint8_t small[11];
  EXPECT_FALSE(core().retro_serialize(small, sizeof(small)));
  EXPECT_TRUE(m_fe.HasLog(RETRO_LOG_ERROR, "[LibretroHost] Failed to save state: Save state buffer is too small."));

  std::vector<std::uint8_t> old_state = state;
  const std::uint32_t old_version = 41;
  std::memcpy(old_state.data() + 4, &old_version, sizeof(old_version));
  EXPECT_FALSE(core().retro_unserialize(old_state.data(), old_state.size()));
  EXPECT_TRUE(
      m_fe.HasLog(RETRO_LOG_ERROR, "[LibretroHost] Failed to load state: Save state version 41 is not supported."));

  // Sixty frames from the state, twice: the same pictures and the same sound.
  m_fe.ClearRecords();
  Run(60);
  const std::vector<TestFrontend::Frame> first_frames = m_fe.frames;
  const std::vector<std::int16_t> first_audio = m_fe.audio;
  ASSERT_TRUE(core().retro_unserialize(state.data(), state.size()));
  m_fe.ClearRecords();
  Run(60);
  ASSERT_EQ(m_fe.frames.size(), first_frames.size());
  for (size_t i = 0; i < first_frames.size(); i++)
    EXPECT_EQ(m_fe.frames[i].hash, first_frames[i].hash) << "frame " << i;

  // The sound stream gathers frames into chunks of 64 before they can be read, and a part-gathered chunk is output
  // state, not machine state: the two runs may start with different leftovers of fewer than 64 frames each. After
  // them the sound is the same.
  const std::vector<std::int16_t>& second_audio = m_fe.audio;
  bool same = false;
  for (int shift = -64; shift <= 64 && !same; shift++)
  {
    const size_t a = static_cast<size_t>(std::max(shift, 0)) * 2;
    const size_t b = static_cast<size_t>(std::max(-shift, 0)) * 2;
    const size_t skip = 64 * 2;
    if (first_audio.size() < a + skip + 128 * 2 || second_audio.size() < b + skip + 128 * 2)
      continue;
    const size_t length = std::min(first_audio.size() - a, second_audio.size() - b) - skip;
    same = length > 30000 * 2 && std::equal(first_audio.begin() + a + skip, first_audio.begin() + a + skip + length,
                                            second_audio.begin() + b + skip);
  }
  EXPECT_TRUE(same);
}

TEST_F(LibretroHostTest, OptionChangesAreAppliedWhenTheFrontendReportsThem)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("demo");
  Run(5);
  const unsigned width = m_fe.last_width, height = m_fe.last_height;
  ASSERT_GT(width, 0u);

  // Nothing reported: the options are not read.
  m_fe.ClearRecords();
  Run(2);
  EXPECT_FALSE(m_fe.HasRequest(RETRO_ENVIRONMENT_GET_VARIABLE));

  // Only the renderer: it takes effect at the next load, so no context is asked for and nothing else changes.
  m_fe.ClearRecords();
  m_fe.answers.variables["quellbrook_renderer"] = "Automatic";
  m_fe.answers.variables_updated = true;
  Run(2);
  EXPECT_TRUE(m_fe.HasRequest(RETRO_ENVIRONMENT_GET_VARIABLE));
  EXPECT_FALSE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_HW_RENDER));
  EXPECT_TRUE(m_fe.av_info_changes.empty());
  ASSERT_EQ(m_fe.frames.size(), 2u);
  EXPECT_FALSE(m_fe.frames[1].dupe);

  // A new resolution scale sends the AV info with the old base size; the software renderer keeps a scale of 1.
  m_fe.ClearRecords();
  m_fe.answers.variables["quellbrook_resolution_scale"] = "4";
  m_fe.answers.variables_updated = true;
  Run(1);
  ASSERT_EQ(m_fe.av_info_changes.size(), 1u);
  const retro_system_av_info& av = m_fe.av_info_changes[0];
  EXPECT_EQ(av.geometry.base_width, width);
  EXPECT_EQ(av.geometry.base_height, height);
  EXPECT_EQ(av.geometry.max_width, 1024u);
  EXPECT_EQ(av.geometry.max_height, 512u);
  retro_system_av_info now;
  core().retro_get_system_av_info(&now);
  EXPECT_EQ(av.timing.fps, now.timing.fps);
  EXPECT_EQ(av.timing.sample_rate, 44100.0);
}

TEST_F(LibretroHostTest, SystemMessagesReachTheFrontendUnlessSwitchedOff)
{
  QB_REQUIRE_TEST_PROGRAMS();
  // Booting makes the program's memory card, which the system announces.
  LoadProgram("demo");
  m_fe.ClearRecords();
  Run(1);
  EXPECT_TRUE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_MESSAGE_EXT));
}

TEST_F(LibretroHostTest, SwitchedOffMessagesAreDropped)
{
  QB_REQUIRE_TEST_PROGRAMS();
  m_fe.answers.variables["quellbrook_osd_messages"] = "false";
  LoadProgram("demo");
  m_fe.ClearRecords();
  Run(3);
  EXPECT_FALSE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_MESSAGE_EXT));
  EXPECT_FALSE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_MESSAGE));
}

TEST_F(LibretroHostTest, FastForwardRepeatsFramesAtTheLastSize)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("demo");
  Run(3);
  const unsigned width = m_fe.last_width, height = m_fe.last_height;

  // A refresh every ten seconds: a frame was sent just now, so every frame of this run is a repeat.
  m_fe.answers.fast_forwarding = true;
  m_fe.answers.target_refresh_rate = 0.1f;
  m_fe.ClearRecords();
  Run(6);
  ASSERT_EQ(m_fe.frames.size(), 6u);
  for (size_t i = 0; i < m_fe.frames.size(); i++)
  {
    EXPECT_TRUE(m_fe.frames[i].dupe) << i;
    EXPECT_EQ(m_fe.frames[i].data, nullptr) << i;
    EXPECT_EQ(m_fe.frames[i].width, width) << i;
    EXPECT_EQ(m_fe.frames[i].height, height) << i;
    EXPECT_EQ(m_fe.frames[i].pitch, 0u) << i;
  }

  // Back at normal speed the pictures go out again.
  m_fe.answers.fast_forwarding = false;
  Run(1);
  EXPECT_FALSE(m_fe.frames.back().dupe);
}

// A frontend running ahead turns video off for the frames it hides: they send a repeat at the last size and no
// picture, their sound still comes, and the next frame with video shows what it shows in a run that never hid one.
TEST_F(LibretroHostTest, FramesWithVideoOffSendNoPictureAndChangeNothingAfter)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("demo");
  Run(3);
  const unsigned width = m_fe.last_width, height = m_fe.last_height;
  std::vector<std::uint8_t> state(core().retro_serialize_size());
  ASSERT_TRUE(core().retro_serialize(state.data(), state.size()));

  m_fe.answers.audio_video_enable = 3;
  m_fe.ClearRecords();
  Run(4);
  ASSERT_EQ(m_fe.frames.size(), 4u);
  const std::vector<TestFrontend::Frame> shown = m_fe.frames;

  ASSERT_TRUE(core().retro_unserialize(state.data(), state.size()));
  m_fe.ClearRecords();
  for (const int hidden : {0, 2, 0})
  {
    m_fe.answers.audio_video_enable = hidden;
    Run(1);
  }
  ASSERT_EQ(m_fe.frames.size(), 3u);
  for (size_t i = 0; i < m_fe.frames.size(); i++)
  {
    EXPECT_TRUE(m_fe.frames[i].dupe) << i;
    EXPECT_EQ(m_fe.frames[i].data, nullptr) << i;
    EXPECT_EQ(m_fe.frames[i].width, width) << i;
    EXPECT_EQ(m_fe.frames[i].height, height) << i;
  }
  EXPECT_FALSE(m_fe.audio.empty());

  m_fe.answers.audio_video_enable = 3;
  Run(1);
  ASSERT_EQ(m_fe.frames.size(), 4u);
  EXPECT_FALSE(m_fe.frames[3].dupe);
  EXPECT_EQ(m_fe.frames[3].hash, shown[3].hash);
  EXPECT_NE(shown[2].hash, shown[3].hash) << "the demo's picture changes from frame to frame";

  // A frontend that does not answer the request gets every picture.
  m_fe.answers.audio_video_enable.reset();
  Run(1);
  EXPECT_FALSE(m_fe.frames.back().dupe);
}

TEST_F(LibretroHostTest, MemoryMapsAndRAM)
{
  QB_REQUIRE_TEST_PROGRAMS();
  LoadProgram("demo");

  ASSERT_EQ(m_fe.memory_descriptors.size(), 2u);
  const retro_memory_descriptor& ram = m_fe.memory_descriptors[0];
  EXPECT_EQ(ram.flags, static_cast<std::uint64_t>(RETRO_MEMDESC_SYSTEM_RAM));
  EXPECT_EQ(ram.start, 0u);
  EXPECT_EQ(ram.len, 0x200000u);
  EXPECT_STREQ(ram.addrspace, "RAM");
  EXPECT_NE(ram.ptr, nullptr);
  const retro_memory_descriptor& scratch = m_fe.memory_descriptors[1];
  EXPECT_EQ(scratch.flags, 0u);
  EXPECT_EQ(scratch.start, 0x1F800000u);
  EXPECT_EQ(scratch.len, 0x400u);
  EXPECT_STREQ(scratch.addrspace, "SCRATCH");
  EXPECT_NE(scratch.ptr, nullptr);

  EXPECT_NE(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
  EXPECT_EQ(core().retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 0x200000u);
  for (unsigned id : {0u, 1u, 3u, 7u})
  {
    EXPECT_EQ(core().retro_get_memory_data(id), nullptr) << id;
    EXPECT_EQ(core().retro_get_memory_size(id), 0u) << id;
  }
  EXPECT_EQ(core().retro_get_region(), static_cast<unsigned>(RETRO_REGION_NTSC));
}

TEST_F(LibretroHostTest, UnloadAndLoadAgain)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const size_t threads = CountThreads();
  struct sigaction segv_before = {};
  sigaction(SIGSEGV, nullptr, &segv_before);
  m_fe.answers.variables["quellbrook_aspect_ratio"] = "16:9";
  LoadProgram("demo");
  Run(10);
  retro_system_av_info av;
  core().retro_get_system_av_info(&av);
  ASSERT_NEAR(av.geometry.aspect_ratio, 16.0f / 9.0f, 0.01f);
  core().retro_unload_game();
  m_loaded = false;
  EXPECT_EQ(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
  // The next content starts from the default geometry.
  core().retro_get_system_av_info(&av);
  EXPECT_EQ(av.geometry.base_width, 320u);
  EXPECT_EQ(av.geometry.base_height, 240u);
  EXPECT_FLOAT_EQ(av.geometry.aspect_ratio, 4.0f / 3.0f);
  EXPECT_EQ(CountThreads(), threads);
  struct sigaction segv = {};
  sigaction(SIGSEGV, nullptr, &segv);
  EXPECT_EQ(segv.sa_handler, segv_before.sa_handler);

  ASSERT_TRUE(LoadContent(TestPrograms::File("demo", ".exe")));
  m_fe.ClearRecords();
  Run(10);
  EXPECT_EQ(m_fe.frames.size(), 10u);
}

} // namespace

// A frontend that loads a state as the content starts (an automatic or entry state) does so into a fresh boot,
// often before its first frame: the frames that follow are those that followed the save.
// RetroArch's run-ahead loads a copy of the core file beside the first and feeds it the first one's states. The
// frontend keeps one set of callbacks for both, so the copy hands over none that the first has given; with the
// software renderer it continues the first one's run, and with hardware output, whose one context the first copy
// holds, it refuses the load before asking for a context.
TEST_F(LibretroHostTest, ASecondCopyOfTheCoreRunsBesideTheFirst)
{
  QB_REQUIRE_TEST_PROGRAMS();
  m_fe.answers.variables["quellbrook_renderer"] = "Software";
  LoadProgram("demo");
  Run(30);
  std::vector<std::uint8_t> state(core().retro_serialize_size());
  ASSERT_TRUE(core().retro_serialize(state.data(), state.size()));
  m_fe.ClearRecords();
  Run(1);
  ASSERT_EQ(m_fe.frames.size(), 1u);
  const std::uint64_t next_frame = m_fe.frames[0].hash;

  const std::string copy = m_dir.path() + "/second_copy.so";
  std::filesystem::copy_file(QB_CORE_PATH, copy);
  TestFrontend second;
  std::string error;
  ASSERT_TRUE(second.Open(copy, &error)) << error;
  second.answers.system_directory = m_dir.path();
  second.answers.variables = m_fe.answers.variables;
  second.Connect();
  second.core().retro_init();
  const std::string demo = TestPrograms::File("demo", ".exe");
  retro_game_info info = {};
  info.path = demo.c_str();
  ASSERT_TRUE(second.core().retro_load_game(&info));
  for (const unsigned cmd : {RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE, RETRO_ENVIRONMENT_SET_MEMORY_MAPS,
                             RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS,
                             RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK})
  {
    EXPECT_FALSE(second.HasRequest(cmd)) << cmd;
  }
  ASSERT_TRUE(second.core().retro_unserialize(state.data(), state.size()));
  second.ClearRecords();
  second.core().retro_run();
  ASSERT_EQ(second.frames.size(), 1u);
  EXPECT_EQ(second.frames[0].hash, next_frame);
  second.core().retro_unload_game();

  second.answers.variables.erase("quellbrook_renderer");
  second.answers.preferred_hw_render = RETRO_HW_CONTEXT_OPENGL_CORE;
  second.answers.hw_contexts = {RETRO_HW_CONTEXT_OPENGL_CORE};
  second.ClearRecords();
  EXPECT_FALSE(second.core().retro_load_game(&info));
  EXPECT_FALSE(second.HasRequest(RETRO_ENVIRONMENT_SET_HW_RENDER));
  EXPECT_FALSE(second.HasRequest(RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK));
  second.core().retro_deinit();

  // The first copy runs on.
  m_fe.Connect();
  m_fe.ClearRecords();
  Run(1);
  EXPECT_EQ(m_fe.frames.size(), 1u);
}

// A CHD whose hunks are damaged loads; when the console reads them, the player is told once that the disc image has
// unreadable sectors, rather than only the log saying why the drive refuses its commands.
TEST_F(LibretroHostTest, ADamagedCHDTellsThePlayerOnce)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::string chd = m_dir.path() + "/damaged.chd";
  std::filesystem::copy_file(std::string(QB_TEST_PROGRAMS_DIR) + "/showcase/disc/showcase.chd", chd);
  // The header and the map come first: past them the file is hunk data, which the program reads.
  const uintmax_t size = std::filesystem::file_size(chd);
  {
    std::fstream file(chd, std::ios::in | std::ios::out | std::ios::binary);
    for (uintmax_t offset = size / 3; offset + 64 < size; offset += size / 9)
    {
      file.seekp(static_cast<std::streamoff>(offset));
      const std::string junk(64, '\x5A');
      file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
  }

  ASSERT_TRUE(Load(chd)) << LogText();
  Run(300);
  EXPECT_TRUE(HasLogContaining("chd_read(")) << LogText();
  const size_t told = static_cast<size_t>(
      std::count(m_fe.messages.begin(), m_fe.messages.end(), "The disc image 'damaged.chd' has unreadable sectors."));
  EXPECT_EQ(told, 1u) << LogText();
}

TEST_F(LibretroHostTest, StateLoadedIntoAFreshBootContinuesTheSavedRun)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::string cue = std::string(QB_TEST_PROGRAMS_DIR) + "/demo/disc/demo.cue";
  ASSERT_TRUE(Load(cue)) << LogText();
  Run(60);
  std::vector<std::uint8_t> state(core().retro_serialize_size());
  ASSERT_TRUE(core().retro_serialize(state.data(), state.size()));
  m_fe.ClearRecords();
  Run(3);
  const std::vector<TestFrontend::Frame> after_save = m_fe.frames;
  Unload();

  for (const unsigned frames_before_load : {0u, 1u})
  {
    SCOPED_TRACE(frames_before_load);
    ASSERT_TRUE(Load(cue)) << LogText();
    Run(frames_before_load);
    ASSERT_TRUE(core().retro_unserialize(state.data(), state.size()));
    m_fe.ClearRecords();
    Run(3);
    ASSERT_EQ(m_fe.frames.size(), after_save.size());
    for (size_t i = 0; i < after_save.size(); i++)
    {
      EXPECT_FALSE(m_fe.frames[i].dupe) << "frame " << i;
      EXPECT_EQ(m_fe.frames[i].hash, after_save[i].hash) << "frame " << i;
    }
    Unload();
  }
}
