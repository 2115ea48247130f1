// Output through the frontend's OpenGL and Vulkan contexts, with the test frontend's own contexts on llvmpipe and
// lavapipe (the validation layer on: any message fails the test).
#include "libretro/loaded_core.h"
#include "libretro/test_frontend.h"

#include "programs/demo/demo.h"
#include "programs/gpu_display/gpu_display.h"
#include "programs/test_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr int LOG_WARN = 2;
constexpr int LOG_ERROR = 3;

class LibretroHardwareOutputTest : public LoadedCoreTest
{
protected:
  void TearDown() override
  {
    if (m_loaded)
      Unload();
    m_fe.DestroyContext();
    for (const std::string& message : m_fe.TakeVulkanValidationMessages())
      ADD_FAILURE() << "Vulkan validation: " << message;
    LoadedCoreTest::TearDown();
  }

  void LoadDemo() { ASSERT_TRUE(Load(TestPrograms::File("demo", ".exe"))) << LogText(); }

  void ResetContext()
  {
    std::string error;
    ASSERT_TRUE(m_fe.ResetContext(&error)) << error << "\n" << LogText();
  }

  std::uint32_t DemoFrame() const { return RamWord(DEMO_FRAME_ADDR); }

  std::uint64_t RamChecksum() const
  {
    const std::uint8_t* ram = static_cast<const std::uint8_t*>(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    const size_t size = core().retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM);
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; ram && i < size; i++)
      hash = (hash ^ ram[i]) * 0x100000001B3ull;
    return hash;
  }

  // The demo's picture after that many frames under the software renderer, as XRGB8888.
  std::vector<std::uint32_t> SoftwareDemoPicture(unsigned frames, unsigned* width, unsigned* height)
  {
    m_fe.answers.variables["quellbrook_renderer"] = "Software";
    LoadDemo();
    Run(frames);
    m_fe.answers.variables.erase("quellbrook_renderer");
    *width = m_fe.last_width;
    *height = m_fe.last_height;
    std::vector<std::uint32_t> pixels = m_fe.last_pixels;
    Unload();
    m_fe.ClearRecords();
    m_fe.last_pixels.clear();
    return pixels;
  }

  void ExpectHardwareFrames(size_t from)
  {
    ASSERT_GT(m_fe.frames.size(), from);
    for (size_t i = from; i < m_fe.frames.size(); i++)
    {
      EXPECT_EQ(m_fe.frames[i].data, RETRO_HW_FRAME_BUFFER_VALID) << i;
      EXPECT_EQ(m_fe.frames[i].pitch, 0u) << i;
    }
  }

  // Equal within `tolerance` per channel.
  static void ExpectSamePicture(const std::vector<std::uint32_t>& expected, const std::vector<std::uint32_t>& actual,
                                unsigned width, unsigned height, unsigned scale, int tolerance = 0)
  {
    const auto near = [tolerance](std::uint32_t e, std::uint32_t a)
    {
      for (int shift = 0; shift < 24; shift += 8)
      {
        const int d = static_cast<int>((e >> shift) & 0xFF) - static_cast<int>((a >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance)
          return false;
      }
      return true;
    };
    ASSERT_EQ(actual.size(), static_cast<size_t>(width) * scale * height * scale);
    unsigned differing = 0;
    for (unsigned y = 0; y < height * scale; y++)
    {
      for (unsigned x = 0; x < width * scale; x++)
      {
        const std::uint32_t e = expected[(y / scale) * width + x / scale];
        const std::uint32_t a = actual[static_cast<size_t>(y) * width * scale + x];
        if (!near(e, a) && differing++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << a << " instead of " << e;
      }
    }
    EXPECT_EQ(differing, 0u);
  }

  size_t RequestIndex(unsigned cmd, size_t from = 0) const
  {
    const auto it = std::find(m_fe.requests.begin() + static_cast<std::ptrdiff_t>(from), m_fe.requests.end(), cmd);
    return static_cast<size_t>(it - m_fe.requests.begin());
  }
};

// Which hardware requests each frontend gets, and what it is left with.
TEST_F(LibretroHardwareOutputTest, NegotiationOrder)
{
  QB_REQUIRE_TEST_PROGRAMS();
  struct Case
  {
    std::optional<unsigned> preferred;
    bool shared_context_asked;
    std::vector<std::pair<unsigned, unsigned>> records; // context type, version major
  };
  const Case cases[] = {
      // No preference (or a refused question): desktop 3.3, then ES 3.0.
      {std::nullopt, true, {{RETRO_HW_CONTEXT_OPENGL_CORE, 3}, {RETRO_HW_CONTEXT_OPENGLES3, 3}}},
      {RETRO_HW_CONTEXT_NONE, true, {{RETRO_HW_CONTEXT_OPENGL_CORE, 3}, {RETRO_HW_CONTEXT_OPENGLES3, 3}}},
      // A frontend preferring plain OpenGL (RetroArch's "gl" driver, whose font a core profile refuses) is asked for
      // a compatibility context without a version.
      {RETRO_HW_CONTEXT_OPENGL, true, {{RETRO_HW_CONTEXT_OPENGL, 0}, {RETRO_HW_CONTEXT_OPENGLES3, 3}}},
      {RETRO_HW_CONTEXT_OPENGL_CORE, true, {{RETRO_HW_CONTEXT_OPENGL_CORE, 3}, {RETRO_HW_CONTEXT_OPENGLES3, 3}}},
      // An ES frontend is asked for ES alone.
      {RETRO_HW_CONTEXT_OPENGLES3, true, {{RETRO_HW_CONTEXT_OPENGLES3, 3}}},
      {RETRO_HW_CONTEXT_OPENGLES_VERSION, true, {{RETRO_HW_CONTEXT_OPENGLES3, 3}}},
      // Vulkan gets its own record and no OpenGL request; GLES2 gets nothing.
      {RETRO_HW_CONTEXT_VULKAN, false, {{RETRO_HW_CONTEXT_VULKAN, 0x401000}}},
      {RETRO_HW_CONTEXT_OPENGLES2, false, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.preferred ? static_cast<int>(*c.preferred) : -1);
    m_fe.ClearRecords();
    m_fe.hw_render_requests.clear();
    m_fe.answers.preferred_hw_render = c.preferred;
    LoadDemo();

    EXPECT_EQ(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_HW_SHARED_CONTEXT), c.shared_context_asked);
    ASSERT_EQ(m_fe.hw_render_requests.size(), c.records.size());
    for (size_t i = 0; i < c.records.size(); i++)
    {
      const retro_hw_render_callback& r = m_fe.hw_render_requests[i];
      EXPECT_EQ(r.context_type, c.records[i].first);
      EXPECT_EQ(r.version_major, c.records[i].second);
      if (r.context_type != RETRO_HW_CONTEXT_VULKAN)
      {
        EXPECT_EQ(r.version_minor, r.context_type == RETRO_HW_CONTEXT_OPENGL_CORE ? 3u : 0u);
        EXPECT_TRUE(r.bottom_left_origin);
      }
      EXPECT_FALSE(r.depth);
      EXPECT_FALSE(r.stencil);
      EXPECT_FALSE(r.cache_context);
      EXPECT_FALSE(r.debug_context);
      EXPECT_NE(r.context_reset, nullptr);
      EXPECT_NE(r.context_destroy, nullptr);
    }
    if (c.shared_context_asked)
    {
      EXPECT_LT(RequestIndex(RETRO_ENVIRONMENT_SET_HW_SHARED_CONTEXT), RequestIndex(RETRO_ENVIRONMENT_SET_HW_RENDER));
    }

    // Every path refused: a warning, and the game runs at once with software frames.
    EXPECT_TRUE(m_fe.HasLog(LOG_WARN,
                            "[LibretroHost] The frontend has no usable hardware context, using the software renderer."))
        << LogText();
    Run(3);
    ASSERT_EQ(m_fe.frames.size(), 3u);
    EXPECT_NE(m_fe.frames[2].data, RETRO_HW_FRAME_BUFFER_VALID);
    EXPECT_FALSE(m_fe.frames[2].dupe);
    EXPECT_EQ(m_fe.frames[2].pitch, m_fe.frames[2].width * 4u);
    Unload();
  }
}

// The frames are blitted into the frontend's framebuffer as they stand (bottom-left origin) and read back equal to
// the software renderer's, on the desktop context and on an ES one after the desktop one is refused.
TEST_F(LibretroHardwareOutputTest, OpenGLFramesMatchTheSoftwareRenderer)
{
  QB_REQUIRE_TEST_PROGRAMS();
  constexpr unsigned FRAMES = 40;
  unsigned width = 0, height = 0;
  const std::vector<std::uint32_t> reference = SoftwareDemoPicture(FRAMES, &width, &height);
  ASSERT_EQ(width, static_cast<unsigned>(DEMO_WIDTH));

  for (const unsigned type : {RETRO_HW_CONTEXT_OPENGL_CORE, RETRO_HW_CONTEXT_OPENGLES3, RETRO_HW_CONTEXT_OPENGL})
  {
    SCOPED_TRACE(type);
    // The compatibility context is what a frontend preferring plain OpenGL is asked for.
    m_fe.answers.preferred_hw_render =
        (type == RETRO_HW_CONTEXT_OPENGL) ? RETRO_HW_CONTEXT_OPENGL : RETRO_HW_CONTEXT_NONE;
    m_fe.answers.hw_contexts = {type};
    m_fe.hw_render.reset();
    LoadDemo();
    ASSERT_TRUE(m_fe.hw_render);
    EXPECT_EQ(m_fe.hw_render->context_type, type);
    EXPECT_TRUE(m_fe.hw_render->bottom_left_origin);
    EXPECT_FALSE(m_fe.HasLog(
        LOG_WARN, "[LibretroHost] The frontend has no usable hardware context, using the software renderer."));

    // Nothing runs before the context is there.
    Run(2);
    EXPECT_TRUE(m_fe.frames.empty());

    ResetContext();
    EXPECT_TRUE(HasLogContaining(type == RETRO_HW_CONTEXT_OPENGLES3 ? "Created an OpenGL ES context"
                                                                    : "Created an OpenGL context"))
        << LogText();
    Run(FRAMES);
    ASSERT_EQ(m_fe.frames.size(), static_cast<size_t>(FRAMES));
    size_t first = 0;
    while (first < m_fe.frames.size() && m_fe.frames[first].dupe)
      first++;
    ExpectHardwareFrames(first);
    ASSERT_EQ(m_fe.last_width, width);
    ASSERT_EQ(m_fe.last_height, height);
    ExpectSamePicture(reference, m_fe.last_pixels, width, height, 1);
    ASSERT_FALSE(m_fe.geometry_changes.empty());
    EXPECT_EQ(m_fe.geometry_changes.back().base_width, width);
    EXPECT_EQ(m_fe.geometry_changes.back().base_height, height);

    // With video off hardware frames are still rendered: their frame end submits the frame's GPU work.
    m_fe.answers.audio_video_enable = 2;
    const size_t hidden = m_fe.frames.size();
    Run(2);
    ExpectHardwareFrames(hidden);
    m_fe.answers.audio_video_enable.reset();

    Unload();
    m_fe.DestroyContext();
    m_fe.ClearRecords();
  }
}

// A new picture size (320 x 224, then 640 x 448 interlaced) replaces the frame texture at the next frame, and the
// geometry follows; resolution scale 4 with hardware output reports a maximum of 4096 x 2048.
TEST_F(LibretroHardwareOutputTest, OpenGLSizeChangeAndMaximumGeometry)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::string program = TestPrograms::File("gpu_display", ".exe");
  const auto mode = [this]() { return RamWord(GPU_DISPLAY_MODE_ADDR); };

  // The software renderer's picture a few frames into the interlaced mode.
  m_fe.answers.variables["quellbrook_renderer"] = "Software";
  ASSERT_TRUE(Load(program)) << LogText();
  unsigned frames = 0;
  while (mode() < GPU_DISPLAY_MODE_INTERLACED && frames < 600)
  {
    Run(1);
    frames++;
  }
  ASSERT_EQ(mode(), GPU_DISPLAY_MODE_INTERLACED);
  Run(4);
  frames += 4;
  const std::vector<std::uint32_t> reference = m_fe.last_pixels;
  const unsigned width = m_fe.last_width, height = m_fe.last_height;
  // The console's crop shows 224 of each field's 240 lines.
  ASSERT_EQ(width, 640u);
  ASSERT_EQ(height, 448u);
  Unload();
  m_fe.answers.variables.erase("quellbrook_renderer");
  m_fe.ClearRecords();

  m_fe.answers.preferred_hw_render = RETRO_HW_CONTEXT_OPENGL_CORE;
  m_fe.answers.hw_contexts = {RETRO_HW_CONTEXT_OPENGL_CORE};
  ASSERT_TRUE(Load(program)) << LogText();
  ResetContext();
  Run(frames);
  ExpectHardwareFrames(frames - 4);
  std::vector<std::pair<unsigned, unsigned>> sizes;
  for (const TestFrontend::Frame& f : m_fe.frames)
  {
    if (!f.dupe && (sizes.empty() || sizes.back() != std::make_pair(f.width, f.height)))
      sizes.emplace_back(f.width, f.height);
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<unsigned, unsigned>>{{320, 224}, {640, 448}}));
  ASSERT_FALSE(m_fe.geometry_changes.empty());
  EXPECT_EQ(m_fe.geometry_changes.back().base_width, 640u);
  EXPECT_EQ(m_fe.geometry_changes.back().base_height, 448u);
  ASSERT_EQ(m_fe.last_width, width);
  ASSERT_EQ(m_fe.last_height, height);
  // Tolerance 1: the two renderers' display textures widen 5-bit channels by different rules (bit replication in
  // one, rounding in the other), so the picture's uploaded block differs by one step.
  ExpectSamePicture(reference, m_fe.last_pixels, width, height, 1, 1);
  Unload();
  m_fe.DestroyContext();

  m_fe.answers.variables["quellbrook_resolution_scale"] = "4";
  LoadDemo();
  retro_system_av_info av;
  core().retro_get_system_av_info(&av);
  EXPECT_EQ(av.geometry.max_width, 4096u);
  EXPECT_EQ(av.geometry.max_height, 2048u);
}

// The loss of the context keeps the game: it continues from the state kept at the destroy.
TEST_F(LibretroHardwareOutputTest, ContextLossKeepsTheGame)
{
  QB_REQUIRE_TEST_PROGRAMS();
  m_fe.answers.preferred_hw_render = RETRO_HW_CONTEXT_OPENGL_CORE;
  m_fe.answers.hw_contexts = {RETRO_HW_CONTEXT_OPENGL_CORE};
  LoadDemo();

  // Before the first reset options are applied, but there is no video, no sound and no message.
  m_fe.ClearRecords();
  m_fe.answers.variables["quellbrook_resolution_scale"] = "2";
  m_fe.answers.variables_updated = true;
  Run(3);
  EXPECT_TRUE(m_fe.HasRequest(RETRO_ENVIRONMENT_GET_VARIABLE));
  EXPECT_EQ(m_fe.av_info_changes.size(), 1u);
  EXPECT_TRUE(m_fe.frames.empty());
  EXPECT_EQ(m_fe.audio_calls, 0u);
  EXPECT_FALSE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_MESSAGE_EXT));
  EXPECT_FALSE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_MESSAGE));
  EXPECT_EQ(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);

  ResetContext();
  Run(20);
  const std::uint32_t frame = DemoFrame();
  const std::uint64_t checksum = RamChecksum();
  const std::vector<std::uint32_t> picture = m_fe.last_pixels;
  ASSERT_GT(frame, 10u);

  // Destroyed twice before the reset: the second finds no running system and keeps the first state.
  m_fe.DestroyContext();
  m_fe.hw_render->context_destroy();
  m_fe.ClearRecords();
  Run(2);
  EXPECT_TRUE(m_fe.frames.empty());
  EXPECT_EQ(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);

  ResetContext();
  EXPECT_EQ(DemoFrame(), frame);
  EXPECT_EQ(RamChecksum(), checksum);
  EXPECT_FALSE(HasLogContaining("Failed to restore state")) << LogText();
  Run(1);
  EXPECT_EQ(DemoFrame(), frame + 1);
  ExpectHardwareFrames(0);
  EXPECT_EQ(m_fe.last_pixels.size(), picture.size());
}

// Before the first context reset (RetroArch's second instance for run-ahead never gets one) and between a destroy and
// the next reset no system runs: states fail and frames wait, with either context type; nothing aborts.
TEST_F(LibretroHardwareOutputTest, EntryPointsWithoutAContextFailOrWait)
{
  QB_REQUIRE_TEST_PROGRAMS();
  for (const unsigned context : {RETRO_HW_CONTEXT_OPENGL_CORE, RETRO_HW_CONTEXT_VULKAN})
  {
    SCOPED_TRACE(context);
    m_fe.answers.preferred_hw_render = context;
    m_fe.answers.hw_contexts = {context};
    LoadDemo();
    std::vector<std::uint8_t> state(core().retro_serialize_size());
    const auto expect_no_system = [&]()
    {
      m_fe.ClearRecords();
      EXPECT_FALSE(core().retro_serialize(state.data(), state.size()));
      EXPECT_FALSE(core().retro_unserialize(state.data(), state.size()));
      core().retro_reset();
      core().retro_cheat_reset();
      Run(2);
      EXPECT_TRUE(m_fe.frames.empty());
      EXPECT_EQ(m_fe.audio_calls, 0u);
      EXPECT_TRUE(HasLogContaining("[LibretroHost] Cannot load a state: the game boots when the frontend's video "
                                   "context is ready"))
          << LogText();
    };

    expect_no_system();
    ResetContext();
    Run(10);
    ASSERT_TRUE(core().retro_serialize(state.data(), state.size()));
    const std::uint32_t frame = DemoFrame();
    Run(5);

    m_fe.DestroyContext();
    expect_no_system();
    ResetContext();
    ASSERT_TRUE(core().retro_unserialize(state.data(), state.size())) << LogText();
    Run(1);
    EXPECT_EQ(DemoFrame(), frame + 1);
    ExpectHardwareFrames(0);
    Unload();
    m_fe.DestroyContext();
  }
}

// One frame of run-ahead in the core's own instance shows the plain run's pictures through the device's deinterlacing
// passes too: an interlaced picture that moves every field, in each deinterlacing mode, on both contexts.
TEST_F(LibretroHardwareOutputTest, RunAheadShowsThePlainRunsDeinterlacedPictures)
{
  QB_REQUIRE_TEST_PROGRAMS();
  constexpr unsigned LEAD = 30, STEPS = 12;
  m_fe.answers.variables["quellbrook_disable_interlacing"] = "false";
  for (const unsigned context : {RETRO_HW_CONTEXT_OPENGL_CORE, RETRO_HW_CONTEXT_VULKAN})
  {
    m_fe.answers.preferred_hw_render = context;
    m_fe.answers.hw_contexts = {context};
    for (const char* mode : {"Adaptive", "Weave", "Blend"})
    {
      SCOPED_TRACE(std::to_string(context) + " " + mode);
      m_fe.answers.variables["quellbrook_deinterlacing"] = mode;
      const auto load = [this]()
      {
        m_fe.DestroyContext();
        ASSERT_TRUE(Load(TestPrograms::File("interlace_motion", ".exe"))) << LogText();
        ResetContext();
      };
      std::vector<TestFrontend::Frame> plain;
      std::vector<std::uint64_t> shown;
      RunPlainAndAhead(load, LEAD, STEPS, &plain, &shown);
      m_fe.DestroyContext();
      ASSERT_EQ(plain.size(), STEPS + 1);
      ASSERT_EQ(shown.size(), STEPS);
      std::set<std::uint64_t> pictures;
      for (const TestFrontend::Frame& frame : plain)
      {
        ASSERT_EQ(frame.data, RETRO_HW_FRAME_BUFFER_VALID);
        pictures.insert(frame.hash);
      }
      ASSERT_GT(pictures.size(), STEPS / 2) << "the picture does not move";
      for (unsigned i = 0; i < STEPS; i++)
        EXPECT_EQ(shown[i], plain[i + 1].hash) << "step " << i;
    }
  }
}

// The Vulkan road: negotiation, the device on the frontend's instance, one image per sync index, and the frame.
TEST_F(LibretroHardwareOutputTest, VulkanFramesMatchTheSoftwareRenderer)
{
  QB_REQUIRE_TEST_PROGRAMS();
  constexpr unsigned FRAMES = 40;
  unsigned width = 0, height = 0;
  const std::vector<std::uint32_t> reference = SoftwareDemoPicture(FRAMES, &width, &height);

  m_fe.answers.preferred_hw_render = RETRO_HW_CONTEXT_VULKAN;
  m_fe.answers.hw_contexts = {RETRO_HW_CONTEXT_VULKAN};
  LoadDemo();
  ASSERT_TRUE(m_fe.hw_render);
  EXPECT_EQ(m_fe.hw_render->context_type, static_cast<unsigned>(RETRO_HW_CONTEXT_VULKAN));
  EXPECT_EQ(m_fe.hw_render->version_major, 0x401000u);
  EXPECT_FALSE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_HW_SHARED_CONTEXT));
  EXPECT_TRUE(m_fe.vulkan_negotiation_given);
  EXPECT_EQ(m_fe.vulkan_negotiation_version, 1u);
  EXPECT_LT(RequestIndex(RETRO_ENVIRONMENT_SET_HW_RENDER),
            RequestIndex(RETRO_ENVIRONMENT_SET_HW_RENDER_CONTEXT_NEGOTIATION_INTERFACE));

  // Frames before the first context reset: nothing.
  Run(2);
  EXPECT_TRUE(m_fe.frames.empty());

  ResetContext();
  EXPECT_EQ(m_fe.vulkan_application_name, "Quellbrook");
  EXPECT_EQ(m_fe.vulkan_engine_name, "Quellbrook");
  EXPECT_EQ(m_fe.vulkan_api_version, 0x401000u);
  Run(FRAMES);
  size_t first = 0;
  while (first < m_fe.frames.size() && m_fe.frames[first].dupe)
    first++;
  ExpectHardwareFrames(first);
  ASSERT_FALSE(m_fe.set_image_calls.empty());
  for (const TestFrontend::SetImageCall& call : m_fe.set_image_calls)
  {
    EXPECT_EQ(call.layout, 5);
    EXPECT_EQ(call.src_queue_family, 0xFFFFFFFFu);
    EXPECT_EQ(call.num_semaphores, 0u);
    EXPECT_EQ(call.format, 37); // VK_FORMAT_R8G8B8A8_UNORM
  }
  ASSERT_EQ(m_fe.last_width, width);
  ASSERT_EQ(m_fe.last_height, height);
  ExpectSamePicture(reference, m_fe.last_pixels, width, height, 1);

  // One image per sync index, taken modulo 32.
  const auto image_for = [&](std::uint32_t index)
  {
    m_fe.answers.vulkan_sync_index = index;
    m_fe.set_image_calls.clear();
    Run(1);
    EXPECT_EQ(m_fe.set_image_calls.size(), 1u);
    return m_fe.set_image_calls.empty() ? TestFrontend::SetImageCall{} : m_fe.set_image_calls.back();
  };
  const TestFrontend::SetImageCall slot0 = image_for(0);
  const TestFrontend::SetImageCall slot1 = image_for(1);
  const TestFrontend::SetImageCall slot33 = image_for(33);
  EXPECT_NE(slot0.vk_image, slot1.vk_image);
  EXPECT_EQ(slot33.vk_image, slot1.vk_image);
  EXPECT_EQ(slot33.image, slot1.image);

  // A lost context: the frontend destroys the device and has the core make a new one; the game goes on.
  const std::uint32_t frame = DemoFrame();
  m_fe.DestroyContext();
  ResetContext();
  EXPECT_EQ(DemoFrame(), frame);
  m_fe.frames.clear();
  Run(2);
  ExpectHardwareFrames(0);
  EXPECT_EQ(DemoFrame(), frame + 2);
}

// A frontend that gives no render interface at the reset: the game boots, but no frame can be handed over.
TEST_F(LibretroHardwareOutputTest, VulkanWithoutARenderInterfaceRepeatsFrames)
{
  QB_REQUIRE_TEST_PROGRAMS();
  m_fe.answers.preferred_hw_render = RETRO_HW_CONTEXT_VULKAN;
  m_fe.answers.hw_contexts = {RETRO_HW_CONTEXT_VULKAN};
  m_fe.answers.vulkan_render_interface = false;
  LoadDemo();
  ResetContext();
  EXPECT_TRUE(m_fe.HasLog(LOG_ERROR, "[LibretroVulkan] The frontend did not provide a Vulkan render interface."))
      << LogText();
  Run(3);
  ASSERT_EQ(m_fe.frames.size(), 3u);
  for (const TestFrontend::Frame& f : m_fe.frames)
    EXPECT_TRUE(f.dupe);
  EXPECT_TRUE(m_fe.set_image_calls.empty());
  EXPECT_GT(DemoFrame(), 0u);
}

// A refused negotiation after the Vulkan context was accepted: software output, booted once at load; the context
// reset and destroy the frontend may still call change nothing.
TEST_F(LibretroHardwareOutputTest, RefusedNegotiationBootsOnce)
{
  QB_REQUIRE_TEST_PROGRAMS();
  m_fe.answers.preferred_hw_render = RETRO_HW_CONTEXT_VULKAN;
  m_fe.answers.hw_contexts = {RETRO_HW_CONTEXT_VULKAN};
  m_fe.answers.vulkan_negotiation = false;
  LoadDemo();
  EXPECT_TRUE(m_fe.HasLog(LOG_ERROR, "[LibretroVulkan] The frontend cannot let the core create its Vulkan device."))
      << LogText();
  EXPECT_TRUE(m_fe.HasLog(LOG_WARN,
                          "[LibretroHost] The frontend has no usable hardware context, using the software renderer."));
  EXPECT_FALSE(m_fe.HasRequest(RETRO_ENVIRONMENT_SET_HW_SHARED_CONTEXT));
  ASSERT_TRUE(m_fe.hw_render);

  Run(10);
  const std::uint32_t frame = DemoFrame();
  ASSERT_GT(frame, 5u);
  EXPECT_NE(m_fe.frames.back().data, RETRO_HW_FRAME_BUFFER_VALID);

  m_fe.hw_render->context_reset();
  EXPECT_EQ(DemoFrame(), frame);
  m_fe.hw_render->context_destroy();
  EXPECT_NE(core().retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
  Run(1);
  EXPECT_EQ(DemoFrame(), frame + 1);
  EXPECT_FALSE(m_fe.frames.back().dupe);
}

} // namespace
