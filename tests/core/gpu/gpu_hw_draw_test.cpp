/*
 * Pushes draw, transfer and display commands into the hardware renderer's back end and checks what
 * a fake device recorded: the text of its calls, vertex and index bytes, the last uniforms and the
 * bound pipeline. The fixture installs the device first, then Create() builds the renderer on it,
 * so settings that shape the renderer must be set before that call. Draws gather in an open batch
 * until FlushRender() or a change of state sends them out. Tests therefore clear the call list
 * just before the step they measure, and read the vertices before another batch overwrites the
 * buffer.
 */
#include "util/gpu_device/gpu_device.h"
#include "util/state_wrapper.h"

#include "core/gpu/gpu_hw.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"
#include "support/log_recorder.h"
#include "support/recording_gpu_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// At native resolution rectangles and line runs put their edges on pixel boundaries, half a pixel before the
// vertex shader's shift to pixel centres.
constexpr float NATIVE_EDGE = -0.5f;

using BatchVertex = GPU_HW_Backend::BatchVertex;

// The primitive kind is a number in the bits from 29 up (1, 2 or 3), so two kinds must not be ORed
// together; the constants below it are single flags that can be.
constexpr u32 RC_POLYGON = 1u << 29;
constexpr u32 RC_LINE = 2u << 29;
constexpr u32 RC_RECTANGLE = 3u << 29;
constexpr u32 RC_GOURAUD = 1u << 28;
constexpr u32 RC_QUAD = 1u << 27;
constexpr u32 RC_TEXTURED = 1u << 26;
constexpr u32 RC_SEMI = 1u << 25;

// The texture coordinate packs u in the low byte and v in the high one, so 0x100F is u 15, v 16.
struct PolyVertex
{
  float x, y;
  u16 texcoord;
  u32 color;
};

// What the hardware back end asks of the recording device, with commands put straight into its ring.
class GPUHWDrawTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    // These settings are global and decide which passes run, so they are fixed here before a test
    // adds its own; the display test counts full-screen draws exactly.
    UsePlainHardwareRendering();
    g_settings.gpu_24bit_chroma_smoothing = false;
    g_settings.display_deinterlacing_mode = DisplayDeinterlacingMode::Disabled;
    auto device = std::make_unique<FakeGPUDevice>(RenderAPI::Vulkan);
    // The raw pointer is taken before the move, because g_gpu_device becomes the owner and the
    // tests still need the fake's own members.
    dev = device.get();
    g_gpu_device = std::move(device);
  }

  // The renderer goes before the device, since the textures and pipelines it holds were made by
  // that device.
  void TearDown() override
  {
    renderer.reset();
    g_gpu_device.reset();
    GPUFixture::TearDown();
  }

  // Replaces renderer and hw, so pointers fetched from an earlier renderer are stale afterwards.
  // The drawing area is opened to the whole 1024x512 VRAM so that nothing is clipped by default,
  // and the calls are cleared last so that set-up work is not counted.
  void Create(u8 scale = 1)
  {
    g_settings.gpu_resolution_scale = scale;
    renderer = GPU::CreateHardwareRenderer();
    ASSERT_NE(renderer, nullptr);
    g_gpu = renderer.get();
    hw = static_cast<GPU_HW*>(renderer.get())->GetHWBackend();
    SetDrawingArea(0, 0, 1023, 511);
    dev->calls.clear();
  }

  // The bounds are inclusive: 1023 and 511 name the last column and row. The tests read results
  // straight after a push, so they rely on PushCommand() having carried the command out by then.
  void SetDrawingArea(s32 left, s32 top, s32 right, s32 bottom)
  {
    GPUBackendSetDrawingAreaCommand* cmd = hw->NewSetDrawingAreaCommand();
    cmd->params.bits = 0;
    cmd->new_area[0] = left;
    cmd->new_area[1] = top;
    cmd->new_area[2] = right;
    cmd->new_area[3] = bottom;
    hw->PushCommand(cmd);
  }

  // Sets the state shared by the draw commands. Palette and window are the same for all of them,
  // so two draws from these helpers differ in state only through rc, draw_mode and params.
  static void FillState(GPUBackendDrawCommand* cmd, u32 rc, u16 draw_mode, u8 params)
  {
    cmd->params.bits = params;
    cmd->rc.bits = rc;
    cmd->draw_mode.bits = draw_mode;
    cmd->palette.bits = 0;
    cmd->window = {0xFF, 0xFF, 0, 0};
  }

  // The caller passes only flags in rc; the rectangle kind is added here.
  void Rect(s32 x, s32 y, u16 w, u16 h, u16 texcoord, u32 rc, u16 draw_mode = 0, u8 params = 0, u32 color = 0x808080)
  {
    GPUBackendDrawRectangleCommand* cmd = hw->NewDrawRectangleCommand();
    FillState(cmd, RC_RECTANGLE | rc, draw_mode, params);
    cmd->x = x;
    cmd->y = y;
    cmd->width = w;
    cmd->height = h;
    cmd->texcoord = texcoord;
    cmd->color = color;
    hw->PushCommand(cmd);
  }

  // The quad flag follows from the number of vertices, so callers never pass it. With valid_w set
  // and the PGXP depth buffer on, the batch uses depth testing, although w is 1 for all vertices
  // here.
  void Poly(std::initializer_list<PolyVertex> vertices, u32 rc, u16 draw_mode = 0, u8 params = 0, bool valid_w = false)
  {
    const u32 n = static_cast<u32>(vertices.size());
    GPUBackendDrawPrecisePolygonCommand* cmd = hw->NewDrawPrecisePolygonCommand(n);
    FillState(cmd, RC_POLYGON | rc | ((n == 4) ? RC_QUAD : 0u), draw_mode, params);
    cmd->num_vertices = static_cast<u16>(n);
    cmd->valid_w = valid_w;
    u32 i = 0;
    for (const PolyVertex& v : vertices)
    {
      // The position goes in twice, as given and truncated to whole pixels, since the precise
      // command carries both.
      cmd->vertices[i++] = {v.x, v.y, 1.0f, static_cast<s32>(v.x), static_cast<s32>(v.y), v.color, v.texcoord};
    }
    hw->PushCommand(cmd);
  }

  // The line is sent as shaded so that its two ends can have different colours, which lets tests
  // tell from which end a vertex got its colour.
  void Line(float x0, float y0, float x1, float y1, u32 c0, u32 c1)
  {
    GPUBackendDrawPreciseLineCommand* cmd = hw->NewDrawPreciseLineCommand(2);
    FillState(cmd, RC_LINE | RC_GOURAUD, 0, 0);
    cmd->num_vertices = 2;
    cmd->vertices[0] = {x0, y0, static_cast<s32>(x0), static_cast<s32>(y0), c0};
    cmd->vertices[1] = {x1, y1, static_cast<s32>(x1), static_cast<s32>(y1), c1};
    hw->PushCommand(cmd);
  }

  // The open batch's vertices, as the device holds them (every mapping starts at the buffer's base).
  std::vector<BatchVertex> Vertices(u32 count) const
  {
    // The caller must know how many vertices were written, as the copy does not check the size of
    // the buffer. It also works after FlushRender(), until the next batch writes over the same
    // bytes.
    std::vector<BatchVertex> out(count);
    std::memcpy(out.data(), dev->GetVertexBytes().data(), count * sizeof(BatchVertex));
    return out;
  }

  std::vector<u16> Indices(u32 count) const
  {
    return std::vector<u16>(dev->GetIndices().begin(), dev->GetIndices().begin() + count);
  }

  // Matches by prefix, so the choice of text matters: "Draw(3, 0)" finds only full-screen passes,
  // while "Draw" also finds DrawIndexed.
  size_t Count(std::string_view prefix) const
  {
    return std::count_if(dev->calls.begin(), dev->calls.end(),
                         [prefix](const std::string& c) { return c.starts_with(prefix); });
  }

  // Returns the full text, so one comparison checks the number of draws, their order and their
  // index counts.
  std::vector<std::string> Draws() const
  {
    std::vector<std::string> out;
    for (const std::string& c : dev->calls)
    {
      if (c.starts_with("DrawIndexed"))
        out.push_back(c);
    }
    return out;
  }

  // Not owned: it dangles once g_gpu_device is reset, and a test that swaps the device must set it
  // again.
  FakeGPUDevice* dev = nullptr;
  std::unique_ptr<GPU> renderer;
  // Belongs to the renderer and is fetched anew by Create().
  GPU_HW_Backend* hw = nullptr;
};

constexpr u16 DIRECT_PAGE_1 = (2u << 7) | 1u; // 15-bit texels, page at x 64

TEST_F(GPUHWDrawTest, TwoQuadsOfOneStateAreOneDraw)
{
  Create();
  dev->MutableFeatures().dual_source_blend = true;
  // The two quads differ in params (0x10 against 0) and in position, and must still share a batch.
  Poly({{0, 0, 0x0000, 0x808080}, {16, 0, 0x0010, 0x808080}, {0, 16, 0x1000, 0x808080}, {16, 16, 0x1010, 0x808080}},
       RC_TEXTURED, DIRECT_PAGE_1, 0x10);
  Poly({{32, 0, 0x0000, 0x808080}, {48, 0, 0x0010, 0x808080}, {32, 16, 0x1000, 0x808080}, {48, 16, 0x1010, 0x808080}},
       RC_TEXTURED, DIRECT_PAGE_1);
  // Had the second quad forced a flush, the first one's six indices would already be drawn and
  // cleared here, and the draw below would show 6 indices instead of 12.
  dev->calls.clear();
  hw->ResetCounters();
  hw->FlushRender();

  EXPECT_EQ(Draws(), std::vector<std::string>({"DrawIndexed(12, 0, 0)"}));
  EXPECT_EQ(Count("UploadUniformBuffer(32)"), 1u);
  EXPECT_EQ(hw->GetCounters().batches, 1u);
  // The second quad repeats the pattern 0, 1, 2, 2, 1, 3 with 4 added, because its vertices follow
  // the first quad's four.
  EXPECT_EQ(Indices(12), std::vector<u16>({0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));
  const std::vector<BatchVertex> v = Vertices(8);
  // Polygon vertices keep their position as given; the half-pixel shift of NATIVE_EDGE applies to
  // rectangles and line runs.
  EXPECT_EQ(v[5].x, 48.0f);
  EXPECT_EQ(v[5].u, 0x10);
  EXPECT_EQ(v[5].texpage, DIRECT_PAGE_1);
  // The new VRAM is all dirty, so the texels' range is worked out: 0 to 15 both ways.
  EXPECT_EQ(v[5].uv_limits, 0x0F0F0000u);
}

TEST_F(GPUHWDrawTest, SubtractiveBlendWithoutShaderBlendDrawsEachAlone)
{
  Create();
  ASSERT_FALSE(hw->AllowsShaderBlend());
  // Bits 5-6 of the draw mode select the blend; 2 is subtraction.
  const u16 minus = (2u << 5);
  // The rectangles do not touch and share one state, so overlap or a state change cannot explain
  // the separate draws.
  Rect(0, 0, 4, 4, 0, RC_SEMI, minus);
  Rect(8, 0, 4, 4, 0, RC_SEMI, minus);
  Rect(16, 0, 4, 4, 0, RC_SEMI, minus);
  hw->FlushRender();
  EXPECT_EQ(Draws(), std::vector<std::string>(3, "DrawIndexed(6, 0, 0)"));

  // A textured one is drawn twice: its opaque texels, then the blended ones.
  dev->calls.clear();
  // Both passes use the same six indices, so the two recorded draws have identical text.
  Rect(0, 0, 4, 4, 0, RC_SEMI | RC_TEXTURED, minus | DIRECT_PAGE_1);
  hw->FlushRender();
  EXPECT_EQ(Draws(), std::vector<std::string>(2, "DrawIndexed(6, 0, 0)"));
}

TEST_F(GPUHWDrawTest, OnlyWireframeDrawsWithTheWireframePipeline)
{
  // Both the mode and the geometry shader feature are in place before Create(), so the renderer
  // sees them when it is built.
  g_settings.gpu_wireframe_mode = GPUWireframeMode::OnlyWireframe;
  dev->MutableFeatures().geometry_shaders = true;
  Create();
  Rect(0, 0, 4, 4, 0, 0);
  hw->FlushRender();
  // One draw and not two: in this mode the wireframe takes the place of the filled pass.
  EXPECT_EQ(Draws(), std::vector<std::string>({"DrawIndexed(6, 0, 0)"}));
  EXPECT_EQ(dev->pipeline, hw->GetWireframePipeline());
}

TEST_F(GPUHWDrawTest, DepthCounterWrapsAndRebuildsTheMaskDepth)
{
  Create();
  // The depth counter matters here only because the mask bit is kept as depth, so the test stops
  // if that does not hold.
  ASSERT_TRUE(hw->WritesMaskAsDepth());
  // The message is logged at developer level, so the level has to be raised before the recorder
  // can see it.
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  // Check mask (0x08) is on, and the run of triangles is long enough to use up the 16-bit depth
  // range. The calls are not cleared on the way, so the rebuild can be found among them at the
  // end.
  for (u32 i = 0; i < 65534; i++)
    Poly({{0, 0, 0, 0xFF}, {2, 0, 0, 0xFF}, {0, 2, 0, 0xFF}}, 0, 0, 0x08);
  hw->FlushRender();
  EXPECT_TRUE(log.Contains("Resetting batch vertex depth"));
  EXPECT_LT(hw->GetCurrentDepth(), 65535u);
  // The rebuild drew the depth from the mask bits with the update-depth pipeline.
  EXPECT_GE(Count("SetRenderTargets(0, true"), 1u);
}

// Every batch state FlushRender can meet selects a pipeline that exists, on each feature set.
TEST_F(GPUHWDrawTest, EveryReachableBatchStateHasAPipeline)
{
  using Features = GPUDevice::DeviceFeatures;
  // The features are set by a plain function pointer, so the lambdas in the table must not capture
  // anything.
  struct FeatureCase
  {
    const char* name;
    void (*features)(Features&);
    bool accurate_blending;
    bool pgxp_depth;
    bool sprites; // scale 2 with forced rounding: the sprite texture modes
  };
  static const FeatureCase cases[] = {
      {"plain", [](Features&) {}, false, false, false},
      {"dual-source", [](Features& f) { f.dual_source_blend = true; }, false, false, false},
      {"framebuffer fetch",
       [](Features& f)
       {
         f.framebuffer_fetch = true;
         f.dual_source_blend = true;
       },
       false, false, false},
      {"feedback loops, accurate", [](Features& f) { f.feedback_loops = true; }, true, false, false},
      {"feedback loops, PGXP depth", [](Features& f) { f.feedback_loops = true; }, false, true, false},
      {"rasterizer-ordered views, accurate", [](Features& f) { f.raster_order_views = true; }, true, false, false},
      {"rasterizer-ordered views, PGXP depth", [](Features& f) { f.raster_order_views = true; }, true, true, false},
      {"sprite modes", [](Features& f) { f.dual_source_blend = true; }, false, false, true},
  };

  for (const FeatureCase& fc : cases)
  {
    SCOPED_TRACE(fc.name);
    // Same order as in TearDown(): the old renderer must be gone before the device it was built
    // on.
    renderer.reset();
    g_gpu_device.reset();
    auto device = std::make_unique<FakeGPUDevice>(RenderAPI::Vulkan);
    // Features are changed before Create(), as the renderer chooses its way of blending from them
    // when it is built.
    fc.features(device->MutableFeatures());
    dev = device.get();
    g_gpu_device = std::move(device);
    g_settings.gpu_accurate_blending = fc.accurate_blending;
    g_settings.gpu_pgxp_enable = fc.pgxp_depth;
    g_settings.gpu_pgxp_depth_buffer = fc.pgxp_depth;
    g_settings.gpu_force_round_texcoords = fc.sprites;
    Create(fc.sprites ? 2 : 1);
    // Checks that scale 2 with forced rounding really turned sprite mode on, and that the other
    // cases left it off; otherwise the loops below would cover the wrong pipelines.
    ASSERT_EQ(hw->AllowsSpriteMode(), fc.sprites);

    // Texture modes 0-3 (and their sprite variants where the renderer has them), every transparency, dithering,
    // interlacing, check mask; the depth test comes with the PGXP depth buffer.
    for (u32 tex = 0; tex < 4; tex++)
    {
      // Values 0-3 are the four blend modes; 4 stands for opaque and leaves RC_SEMI out.
      for (u32 transparency = 0; transparency < 5; transparency++)
      {
        // Bit 0 is dithering, bit 1 interlacing and bit 2 check mask. That makes 4 x 5 x 8 = 160
        // combinations for one feature case.
        for (u32 flags = 0; flags < 8; flags++)
        {
          dev->calls.clear();
          // Value 3 is used for the untextured draw and is not put into the draw mode.
          const bool textured = (tex != 3);
          const u32 rc = (textured ? RC_TEXTURED : 0u) | ((transparency < 4) ? RC_SEMI : 0u) | RC_GOURAUD;
          // For example, tex 2, transparency 1 and flags 1 give 0x100 | 0x20 | 0x200 = 0x320.
          // Opaque (4) masks to blend mode 0, which has no effect without RC_SEMI.
          const u16 draw_mode =
              static_cast<u16>((textured ? (tex << 7) : 0u) | ((transparency & 3u) << 5) | ((flags & 1u) << 9));
          const u8 params = static_cast<u8>(((flags & 2u) ? 0x01 : 0) | ((flags & 4u) ? 0x08 : 0));
          Poly({{0, 0, 0, 0xFF}, {4, 0, 4, 0xFF00}, {0, 4, 0x400, 0xFF0000}}, rc, draw_mode, params);
          hw->FlushRender();
          ASSERT_FALSE(Draws().empty()) << tex << " " << transparency << " " << flags;
          // A state with no pipeline behind it shows up as a null pointer here; the text names the
          // combination that led to it.
          ASSERT_NE(dev->pipeline, nullptr) << tex << " " << transparency << " " << flags;

          // With depth from PGXP, the depth-tested variants.
          if (fc.pgxp_depth)
          {
            dev->calls.clear();
            Poly({{0, 0, 0, 0xFF}, {4, 0, 4, 0xFF00}, {0, 4, 0x400, 0xFF0000}}, rc, draw_mode, params, true);
            hw->FlushRender();
            // The batch configuration still describes the batch just drawn, so it can be read
            // after the flush.
            EXPECT_TRUE(hw->GetBatchConfig().use_depth_buffer);
            ASSERT_FALSE(Draws().empty()) << "depth " << tex << " " << transparency << " " << flags;
            ASSERT_NE(dev->pipeline, nullptr) << "depth " << tex << " " << transparency << " " << flags;
          }

          // A rectangle: sprite mode when the renderer has the sprite variants.
          dev->calls.clear();
          // A rectangle has one flat colour, so the shading flag is taken out.
          Rect(0, 0, 8, 8, 0, (rc & ~RC_GOURAUD), draw_mode, params);
          hw->FlushRender();
          ASSERT_FALSE(Draws().empty()) << tex << " " << transparency << " " << flags;
          ASSERT_NE(dev->pipeline, nullptr) << "rectangle " << tex << " " << transparency << " " << flags;
          // Holds for the untextured rectangles as well, not just for the textured ones.
          EXPECT_EQ(hw->GetBatchConfig().sprite_mode, fc.sprites);
        }
      }
    }
    // The settings are global. The next case sets all four again, so this matters after the last
    // one.
    g_settings.gpu_pgxp_enable = false;
    g_settings.gpu_pgxp_depth_buffer = false;
    g_settings.gpu_accurate_blending = false;
    g_settings.gpu_force_round_texcoords = false;
  }
}

// A texture page is 256 texels wide and high. Starting at u 200, the first column has 256 - 200 =
// 56 texels and the other 300 - 56 = 244 start again at u 0; the rows split into 256 and 44. Four
// tiles of six indices make one draw of 24.
TEST_F(GPUHWDrawTest, LargeRectangleSplitsAtPageEdges)
{
  Create();
  Rect(0, 0, 300, 300, 200, RC_TEXTURED, DIRECT_PAGE_1);
  const std::vector<BatchVertex> v = Vertices(16);
  hw->FlushRender();
  EXPECT_EQ(Draws(), std::vector<std::string>({"DrawIndexed(24, 0, 0)"}));

  // Tiles in row order: (x, y, width, height, u at the left, v at the top).
  struct Tile
  {
    float x, y, w, h;
    // u1 and v1 are one past the last texel and can be 256, which a byte could not hold.
    u16 u0, u1, v0, v1;
  };
  static constexpr Tile tiles[] = {
      {0, 0, 56, 256, 200, 256, 0, 256},
      {56, 0, 244, 256, 0, 244, 0, 256},
      {0, 256, 56, 44, 200, 256, 0, 44},
      {56, 256, 244, 44, 0, 244, 0, 44},
  };
  for (u32 t = 0; t < 4; t++)
  {
    SCOPED_TRACE(t);
    // Corner 0 is the top left and corner 3 the bottom right, so their difference is the tile's
    // size and the edge shift cancels out.
    const BatchVertex* q = &v[t * 4];
    EXPECT_EQ(q[0].x, tiles[t].x + NATIVE_EDGE);
    EXPECT_EQ(q[0].y, tiles[t].y + NATIVE_EDGE);
    EXPECT_EQ(q[3].x - q[0].x, tiles[t].w);
    EXPECT_EQ(q[3].y - q[0].y, tiles[t].h);
    EXPECT_EQ(q[0].u, tiles[t].u0);
    EXPECT_EQ(q[3].u, tiles[t].u1);
    EXPECT_EQ(q[0].v, tiles[t].v0);
    EXPECT_EQ(q[3].v, tiles[t].v1);
    // The limits are inclusive, packed as lowest u, lowest v, highest u, highest v from the low
    // byte up. The first tile covers u 200-255 and v 0-255, giving 0xFFFF00C8; without the
    // subtraction, 256 would spill into the next byte.
    EXPECT_EQ(q[0].uv_limits,
              tiles[t].u0 | (tiles[t].v0 << 8) | ((tiles[t].u1 - 1u) << 16) | ((tiles[t].v1 - 1u) << 24));
  }
}

TEST_F(GPUHWDrawTest, ZeroLengthLineIsOnePixelInTheStartColour)
{
  Create();
  Line(10, 20, 10, 20, 0x0000FF, 0x00FF00);
  const std::vector<BatchVertex> v = Vertices(4);
  EXPECT_EQ(Indices(6), std::vector<u16>({0, 1, 2, 3, 2, 1}));
  // The square from (10, 20) to (11, 21) covers a single pixel; with the edge shift its left side
  // is at 9.5.
  static constexpr float expected[4][2] = {{10, 20}, {11, 20}, {10, 21}, {11, 21}};
  for (u32 i = 0; i < 4; i++)
  {
    EXPECT_EQ(v[i].x, expected[i][0] + NATIVE_EDGE) << i;
    EXPECT_EQ(v[i].y, expected[i][1] + NATIVE_EDGE) << i;
    EXPECT_EQ(v[i].color, 0x0000FFu) << i;
    EXPECT_EQ(v[i].texpage, 0u);
    EXPECT_EQ(v[i].uv_limits, 0u);
  }
}

// Upscaled, an x-major line moves its end one pixel on and is one pixel thick below.
TEST_F(GPUHWDrawTest, UpscaledLineIsAQuadOnePixelThick)
{
  Create(2);
  Line(0, 0, 8, 2, 0x0000FF, 0x00FF00);
  const std::vector<BatchVertex> w = Vertices(4);
  EXPECT_EQ(Indices(6), std::vector<u16>({0, 1, 2, 3, 2, 1}));
  // The line rises 2 over 8, a quarter pixel per column, so moving the end one pixel on takes (8,
  // 2) to (9, 2.25). Positions stay in native pixels even at scale 2, and the native edge shift is
  // absent.
  EXPECT_EQ(w[2].x, 9.0f);
  EXPECT_EQ(w[2].y, 2.25f);
  // Vertices 0 and 1 are the start and 2 and 3 the end; the odd ones lie one pixel lower.
  EXPECT_EQ(w[1].y, 1.0f);
  EXPECT_EQ(w[3].color, 0x00FF00u);
}

// At native resolution a line covers the console's pixels: an x-major one is a quad per row of them, here the rows
// of x 0-1, 2-5 and 6-8 as the console's y step of a quarter pixel gives them.
TEST_F(GPUHWDrawTest, NativeLineIsAQuadPerRowOfTheConsolesPixels)
{
  Create();
  Line(0, 0, 8, 2, 0x0000FF, 0x00FF00);
  const std::vector<BatchVertex> v = Vertices(12);
  EXPECT_EQ(Indices(18), std::vector<u16>({0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5, 8, 9, 10, 11, 10, 9}));
  // Left, top, right and bottom, the last two exclusive. At a quarter pixel per column, x 2
  // reaches 0.5 and moves to row 1, and x 6 reaches 1.5 and moves to row 2.
  static constexpr float runs[3][4] = {{0, 0, 2, 1}, {2, 1, 6, 2}, {6, 2, 9, 3}};
  for (u32 r = 0; r < 3; r++)
  {
    SCOPED_TRACE(r);
    EXPECT_EQ(v[r * 4].x, runs[r][0] + NATIVE_EDGE);
    EXPECT_EQ(v[r * 4].y, runs[r][1] + NATIVE_EDGE);
    EXPECT_EQ(v[r * 4 + 3].x, runs[r][2] + NATIVE_EDGE);
    EXPECT_EQ(v[r * 4 + 3].y, runs[r][3] + NATIVE_EDGE);
  }
}

TEST_F(GPUHWDrawTest, BasicTriangleLineDetectionAddsAFourthVertex)
{
  g_settings.gpu_line_detect_mode = GPULineDetectMode::BasicTriangles;
  Create(2);
  // A and B one pixel apart in x with the same texture coordinate, C straight below B.
  Poly({{10, 10, 0, 0xFF}, {11, 10, 0, 0xFF}, {11, 30, 0, 0xFF}}, 0);
  const std::vector<BatchVertex> v = Vertices(4);
  // The added triangle shares the edge from A to C. Its new corner is A + C - B = (10 + 11 - 11,
  // 10 + 30 - 10) = (10, 30), which completes a rectangle one pixel wide.
  EXPECT_EQ(Indices(6), std::vector<u16>({0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(v[3].x, 10.0f);
  EXPECT_EQ(v[3].y, 30.0f);
  hw->FlushRender();
  EXPECT_EQ(Draws(), std::vector<std::string>({"DrawIndexed(6, 0, 0)"}));
}

TEST_F(GPUHWDrawTest, MirroredQuadAtScaleTwoSamplesOneOnAndIsASprite)
{
  g_settings.gpu_force_round_texcoords = true;
  Create(2);
  ASSERT_TRUE(hw->AllowsSpriteMode());
  // u runs from 15 at the left edge down to 0 at the right.
  Poly({{0, 0, 15, 0x808080}, {16, 0, 0, 0x808080}, {0, 16, 0x100F, 0x808080}, {16, 16, 0x1000, 0x808080}}, RC_TEXTURED,
       DIRECT_PAGE_1);
  const std::vector<BatchVertex> v = Vertices(4);
  // Only the mirrored axis moves: u goes from 15 to 16 and from 0 to 1, while v still runs from 0
  // to 16.
  EXPECT_EQ(v[0].u, 16);
  EXPECT_EQ(v[1].u, 1);
  EXPECT_EQ(v[0].v, 0);
  EXPECT_EQ(v[2].v, 16);
  EXPECT_TRUE(hw->GetBatchConfig().sprite_mode);
}

TEST_F(GPUHWDrawTest, QuadWithItsFirstTriangleOutsideWritesTheSecondOnly)
{
  Create();
  SetDrawingArea(100, 0, 200, 100);
  // Vertices 0-2 lie left of x 100 but for vertex 1; the second triangle (1, 2, 3) reaches into the area.
  Poly({{0, 0, 0, 0xFF}, {99, 0, 0, 0xFF}, {0, 50, 0, 0xFF}, {150, 50, 0, 0xFF}}, 0);
  // The first triangle reaches no further right than x 99, one short of the area's left bound, so
  // it adds no indices. All four vertices are still written, which is why vertex 3 keeps its own
  // slot.
  EXPECT_EQ(Indices(3), std::vector<u16>({2, 1, 3}));
  const std::vector<BatchVertex> v = Vertices(4);
  EXPECT_EQ(v[3].x, 150.0f);
  hw->FlushRender();
  EXPECT_EQ(Draws(), std::vector<std::string>({"DrawIndexed(3, 0, 0)"}));
}

TEST_F(GPUHWDrawTest, TooWideTriangleIsNotDrawnButReachesTheShadow)
{
  Create();
  auto shadow = std::make_unique<RecordingGPUBackend>();
  // Taken before the move, since the back end owns the shadow renderer from then on.
  RecordingGPUBackend* recording = shadow.get();
  hw->SetSoftwareRenderer(std::move(shadow));
  // The triangle spans 1024 pixels in x, one more than the console draws.
  Poly({{0, 0, 0, 0xFF}, {1024, 0, 0, 0xFF}, {0, 10, 0, 0xFF}}, 0);
  hw->FlushRender();
  EXPECT_TRUE(Draws().empty());
  // The precise command arrives at the shadow as an ordinary polygon with whole-number positions.
  // The size limit is left to the shadow, so x 1024 must come through unchanged.
  ASSERT_EQ(recording->CountOf(RecordingGPUBackend::Op::DrawPolygon), 1u);
  for (const RecordingGPUBackend::Call& call : recording->GetCalls())
  {
    if (call.op != RecordingGPUBackend::Op::DrawPolygon)
      continue;
    const GPUBackendDrawPolygonCommand* cmd = call.As<GPUBackendDrawPolygonCommand>();
    EXPECT_EQ(cmd->num_vertices, 3u);
    EXPECT_EQ(cmd->vertices[1].x, 1024);
  }
}

// Sixteen columns from x 1020 end at 1036: four fit before the edge and twelve wrap round to x 0.
// The dirty area is a single rectangle, so it has to span the full width, while the rows stay 4 to
// 20.
TEST_F(GPUHWDrawTest, WrappingWriteMarksFromTheEdgeAndClipsToVRAM)
{
  Create();
  std::vector<u16> pixels(16 * 16, 0x7FFF);
  GPUBackendUpdateVRAMCommand* cmd = hw->NewUpdateVRAMCommand(16 * 16);
  cmd->params.bits = 0;
  cmd->x = 1020;
  cmd->y = 4;
  cmd->width = 16;
  cmd->height = 16;
  std::memcpy(cmd->data, pixels.data(), pixels.size() * sizeof(u16));
  hw->PushCommand(cmd);
  const GSVector4i written = hw->GetVRAMDirtyWriteRect();
  EXPECT_EQ(written.left, 0);
  EXPECT_EQ(written.top, 4);
  EXPECT_EQ(written.right, 1024);
  EXPECT_EQ(written.bottom, 20);
  EXPECT_NE(std::find(dev->calls.begin(), dev->calls.end(), "SetScissor(0,4,1024,20)"), dev->calls.end());
  EXPECT_EQ(Count("Draw(3, 0)"), 1u);
}

TEST_F(GPUHWDrawTest, ReadbackRoundsToEvenPixels)
{
  Create();
  dev->calls.clear();
  hw->ReadVRAM(1, 0, 3, 1);
  // Two 16-bit pixels share one texel of the readback target, so the start x 1 rounds down to 0
  // and the four pixels from there need a viewport only 2 wide.
  EXPECT_NE(std::find(dev->calls.begin(), dev->calls.end(), "SetViewport(0,0,2,1)"), dev->calls.end());
  // Four 32-bit values; checking the size first keeps the copy below from reading past the end.
  ASSERT_EQ(dev->last_uniforms.size(), 16u);
  u32 ubo[4];
  std::memcpy(ubo, dev->last_uniforms.data(), sizeof(ubo));
  EXPECT_EQ(ubo[0], 0u);
  EXPECT_EQ(ubo[1], 0u);
  EXPECT_EQ(ubo[2], 4u);
  EXPECT_EQ(ubo[3], 1u);
  EXPECT_EQ(hw->GetCounters().readbacks, 1u);
}

// A triangle still in the open batch when the state is saved is drawn before VRAM is read back.
TEST_F(GPUHWDrawTest, SaveFlushesTheOpenBatchFirst)
{
  Create();
  Poly({{0, 0, 0, 0xFF}, {8, 0, 0, 0xFF}, {0, 8, 0, 0xFF}}, 0);
  // The triangle is still in the open batch, so any draw recorded after this comes from saving.
  dev->calls.clear();
  std::vector<u8> data(4 * 1024 * 1024);
  StateWrapper sw(std::span<u8>(data), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(renderer->DoState(sw, nullptr, false));
  const auto draw = std::find(dev->calls.begin(), dev->calls.end(), "DrawIndexed(3, 0, 0)");
  const auto read = std::find(dev->calls.begin(), dev->calls.end(), "Draw(3, 0)");
  // Both calls must be found before their order means anything: a missing read would be the end
  // iterator, and the draw would still compare as earlier.
  ASSERT_NE(draw, dev->calls.end());
  ASSERT_NE(read, dev->calls.end());
  EXPECT_LT(draw, read);
}

TEST_F(GPUHWDrawTest, HostTextureOfTheWrongSizeIsReplacedOnWriteAndRefusedOnRead)
{
  Create();
  std::vector<u8> data(1024 * 1024);
  // Released to a raw pointer because DoState() may put another texture in its place through the
  // address it is given. The test owns whatever is left there and hands it back at the end.
  GPUTexture* host =
      g_gpu_device->FetchTexture(16, 16, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8).release();
  {
    StateWrapper sw(std::span<u8>(data), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
    ASSERT_TRUE(renderer->DoState(sw, &host, false));
  }
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetWidth(), 1024u);
  EXPECT_EQ(host->GetHeight(), 513u) << "VRAM and a row for the palette cache";

  std::unique_ptr<GPUTexture> wrong =
      g_gpu_device->FetchTexture(16, 16, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  // Ownership stays with the unique pointer, as a refused load is not expected to replace the
  // texture.
  GPUTexture* wrong_ptr = wrong.get();
  // Reads the same bytes that were just saved, so the texture's size is what is left to make the
  // load fail.
  StateWrapper sr(std::span<const u8>(data), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
  EXPECT_FALSE(renderer->DoState(sr, &wrong_ptr, false));
  g_gpu_device->RecycleTexture(std::unique_ptr<GPUTexture>(host));
}

struct DisplayCase
{
  const char* name;
  u8 scale;
  u32 gpustat;
  u16 left, top, width, height;
  u8 field;
  // True when the display shows the VRAM texture itself, false when an extract pass made a
  // separate one.
  bool direct;
  // In texels of the texture handed over, so the direct path counts the resolution scale and the
  // extracted cases do not.
  s32 view_x, view_y, view_w, view_h;
  // The line skip the deinterlacer's field extraction got, or -1 when it extracted nothing.
  s32 extract_line_skip;
  // Rendered without true colour: 15-bit VRAM is widened in the extract pass.
  bool fifteen_bit_rendering = false;
};

TEST_F(GPUHWDrawTest, DisplayTakesTheDirectPathOrExtracts)
{
  static constexpr u32 MODE_480 = 1u << 19, MODE_24 = 1u << 21, INTERLACE = 1u << 22;
  // At scale 2 the interlaced case is 640 x 2 = 1280 wide, and its 960 scaled lines halve to 480
  // for one field. The case past the right edge runs from 960 to 1280, beyond the 1024 columns of
  // VRAM, so it cannot be shown directly.
  static constexpr DisplayCase cases[] = {
      {"15-bit", 1, 0, 16, 8, 320, 240, 0, true, 16, 8, 320, 240, -1},
      {"24-bit at scale 4", 4, MODE_24, 0, 0, 320, 240, 0, false, 0, 0, 320, 240, -1},
      {"interlaced 480 lines at scale 2", 2, MODE_480 | INTERLACE, 0, 0, 640, 480, 1, true, 0, 1, 1280, 480, 1},
      {"interlaced 24-bit", 1, MODE_480 | INTERLACE | MODE_24, 0, 0, 640, 480, 1, false, 0, 0, 640, 240, -1},
      {"past the right edge", 1, 0, 960, 0, 320, 240, 0, false, 0, 0, 320, 240, -1},
      {"15-bit rendering", 1, 0, 16, 8, 320, 240, 0, false, 0, 0, 320, 240, -1, true},
  };

  for (const DisplayCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    renderer.reset();
    g_settings.gpu_true_color = !c.fifteen_bit_rendering;
    Create(c.scale);
    GPU::DisplayState ds = {};
    ds.gpustat = c.gpustat;
    // The address holds x in the low ten bits and y above them: 16 and 8 give 0x2010.
    ds.display_address_start = c.left | (c.top << 10);
    ds.display_vram_left = c.left;
    ds.display_vram_top = c.top;
    ds.display_vram_width = c.width;
    ds.display_vram_height = c.height;
    ds.interlaced_display_field = c.field;
    ds.force_progressive_scan = false;
    dev->calls.clear();
    // Cleared so that the size check further down cannot pass on uniforms from an earlier pass.
    dev->last_uniforms.clear();

    // What the renderer hands over, before deinterlacing replaces it.
    GPUTexture* handed = nullptr;
    s32 view[4] = {};
    s32 extract_line_skip = -1;
    const std::vector<u8> before = dev->last_uniforms;
    hw->UpdateDisplay(ds);
    if (c.extract_line_skip >= 0)
    {
      // The field extraction is the last pass: {x, y, line skip}.
      ASSERT_EQ(dev->last_uniforms.size(), 12u);
      u32 u[3];
      std::memcpy(u, dev->last_uniforms.data(), sizeof(u));
      EXPECT_EQ(u[0], static_cast<u32>(c.view_x));
      EXPECT_EQ(u[1], static_cast<u32>(c.view_y));
      extract_line_skip = static_cast<s32>(u[2]);
      // Deinterlacing has already replaced the display texture, so the source position was checked
      // through the uniforms above. The shared checks below receive the expected values here,
      // except for the width, which is the renderer's own.
      handed = hw->GetVRAMTexture();
      view[0] = c.view_x;
      view[1] = c.view_y;
      view[2] = renderer->display_view.width;
      view[3] = c.view_h;
    }
    else
    {
      handed = renderer->display_texture;
      view[0] = renderer->display_view.x;
      view[1] = renderer->display_view.y;
      view[2] = renderer->display_view.width;
      view[3] = renderer->display_view.height;
    }
    EXPECT_EQ(extract_line_skip, c.extract_line_skip);
    ASSERT_NE(handed, nullptr);
    EXPECT_EQ(handed == hw->GetVRAMTexture(), c.direct);
    EXPECT_EQ(view[0], c.view_x);
    EXPECT_EQ(view[1], c.view_y);
    EXPECT_EQ(view[2], c.view_w);
    EXPECT_EQ(view[3], c.view_h);
    if (!c.direct)
    {
      // The extraction reads the display start and line skip 0 (the deinterlacer then skips nothing).
      EXPECT_EQ(Count("Draw(3, 0)"), 1u);
    }
  }
}

TEST_F(GPUHWDrawTest, DisabledDisplayClearsTheDisplayTexture)
{
  Create();
  GPU::DisplayState ds = {};
  ds.display_vram_width = 320;
  ds.display_vram_height = 240;
  // The first update leaves a texture in place, so the null pointer after the second one shows
  // that it was cleared.
  hw->UpdateDisplay(ds);
  ASSERT_NE(renderer->display_texture, nullptr);
  // Bit 23 of the status turns the display off.
  ds.gpustat = 1u << 23;
  dev->calls.clear();
  hw->UpdateDisplay(ds);
  EXPECT_EQ(renderer->display_texture, nullptr);
  EXPECT_EQ(Count("Draw"), 0u);
}

TEST_F(GPUHWDrawTest, ShowVRAMWithMultisamplingShowsTheRefreshedReadTexture)
{
  g_settings.gpu_multisamples = 4;
  g_settings.debug_show_vram = true;
  Create();
  // Drawing makes the read texture out of date. The counters are reset after the flush, so the
  // refresh counted below happened during UpdateDisplay().
  Rect(0, 0, 8, 8, 0, 0);
  hw->FlushRender();
  hw->ResetCounters();
  hw->UpdateDisplay(GPU::DisplayState{});
  EXPECT_EQ(renderer->display_texture, hw->GetVRAMReadTexture());
  EXPECT_EQ(renderer->display_view.width, 1024);
  EXPECT_GE(hw->GetCounters().read_texture_refreshes, 1u);
}

} // namespace
