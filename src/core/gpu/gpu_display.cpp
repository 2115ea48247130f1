/*
 * Places the emulated picture in a window or texture and draws it there, with scaling, rotation
 * and post-processing. The presenter methods record which texture and view to show.
 * CalculateDrawRect turns a DisplayState into two rectangles: the whole emulated screen with its
 * padding, and the part that VRAM fills. RenderDisplay draws with them, and PresentDisplay,
 * internal-resolution rendering and media capture are its callers, differing in target and
 * rectangles. The same layout maps pointer positions to display coordinates and back.
 * CompileDisplayPipelines has to succeed first, or the picture stays black.
 */
#include "common/gsmatrix2x2.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/media_capture.h"
#include "util/postprocessing/postprocessing.h"

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_shadergen.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/ui/border_overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

LOG_CHANNEL(GPU);

namespace
{

// Angles of the display pass per DisplayRotation; Normal uses the identity.
constexpr std::array<float, static_cast<size_t>(DisplayRotation::Count)> s_rotation_radians = {0.0f, 4.712389f,
                                                                                               3.1415927f, 1.5707964f};

// The display shaders' pushed constants.
struct DisplayUniforms
{
  // Offset and size of the view as fractions of the texture.
  float src_rect[4];
  float src_size[4];
  // First and last texel centres of the view, which keep filtering from reading its neighbours.
  float clamp_rect[4];
  // Filled for sharp bilinear scaling; the other modes leave it zero.
  float params[4];
  float rotation_matrix0[2];
  float rotation_matrix1[2];
};
// Four vec4s and two vec2s, 4 * 16 + 2 * 8 bytes. A change in size has to be matched in the
// shaders.
static_assert(sizeof(DisplayUniforms) == 80);

} // namespace

// Keeps plain pointers and takes no ownership, so the textures must stay alive until they are
// replaced or cleared. The view is in texels of the texture, at its internal resolution.
void GPUPresenter::SetDisplayTexture(GPUTexture* texture, GPUTexture* depth_texture, s32 view_x, s32 view_y,
                                     s32 view_width, s32 view_height)
{
  display_texture = texture;
  display_depth_texture = depth_texture;
  display_view = {view_x, view_y, view_width, view_height};
}

void GPUPresenter::ClearDisplayTexture()
{
  display_texture = nullptr;
  display_view = {};
}

void GPUPresenter::ClearDisplay()
{
  // Clearing comes first because the display texture can be one of the deinterlace textures about
  // to be released. The work is queued, so it may not have happened yet when this returns.
  GPUDevice::QueueOnDeviceThread(
      [this]()
      {
        ClearDisplayTexture();
        DestroyDeinterlaceTextures();
      });
}

float GPU::ComputeDisplayAspectRatio() const
{
  DisplayState ds = GetDisplayState();
  return ComputeDisplayAspectRatio(ds);
}

// Gives the width-to-height ratio the whole emulated screen should have. The checks run in order
// of precedence: the VRAM view, then forced 4:3 for 24-bit modes, then the user's choice. Auto
// derives the ratio from how much of a television's area the visible range covers.
float GPU::ComputeDisplayAspectRatio(const DisplayState& ds)
{
  if (g_settings.debug_show_vram)
    return 2.0f;

  // Status bit 21 is the 24-bit colour mode.
  if (g_settings.display_force_4_3_for_24bit && (ds.gpustat & (1u << 21)) != 0)
    return 4.0f / 3.0f;

  if (g_settings.display_aspect_ratio == DisplayAspectRatio::PAR1_1)
  {
    // Square pixels make the ratio that of the display size itself; before a mode is set the size
    // can be zero, and 4:3 avoids the division.
    if (ds.display_width != 0 && ds.display_height != 0)
      return static_cast<float>(ds.display_width) / static_cast<float>(ds.display_height);
    return 4.0f / 3.0f;
  }

  if (g_settings.display_aspect_ratio != DisplayAspectRatio::Auto)
    return g_settings.GetDisplayAspectRatioValue();

  // The visible part of the line and field against the whole visible area of a 4:3 television.
  const s32 h = static_cast<s32>(ds.horizontal_visible_end) - static_cast<s32>(ds.horizontal_visible_start);
  const s32 v = static_cast<s32>(ds.vertical_visible_end) - static_cast<s32>(ds.vertical_visible_start);
  // An empty or inverted range has no usable ratio and would divide by zero or turn negative.
  if (h <= 0 || v <= 0)
    return 4.0f / 3.0f;

  const bool pal = (ds.gpustat & (1u << 20)) != 0;
  // Full visible width in GPU ticks and height in lines for the video mode. In NTSC, 2560 ticks by
  // 240 lines gives 2560 / 2800 * 4 / 3, about 1.22.
  const float th = pal ? 2795.0f : 2800.0f;
  const float tv = pal ? 288.0f : 240.0f;
  return (static_cast<float>(h) / th) / (static_cast<float>(v) / tv) * (4.0f / 3.0f);
}

// Fits the emulated screen into a window and returns both rectangles relative to that window's
// corner. The steps depend on their order: aspect correction in display pixels, then rotation,
// then scaling to the window, then alignment. It works from the passed state and the settings
// alone, so the state can be the live or the presented one.
void GPU::CalculateDrawRect(const DisplayState& ds, s32 window_width, s32 window_height, bool unused,
                            bool apply_aspect_ratio, GSVector4i* display_rect, GSVector4i* draw_rect)
{
  const float aspect = ComputeDisplayAspectRatio(ds);
  const bool show_vram = g_settings.debug_show_vram;

  // The VRAM view has no borders, so screen and active area are both the whole of VRAM.
  float left_pad = show_vram ? 0.0f : static_cast<float>(ds.display_origin_left);
  float top_pad = show_vram ? 0.0f : static_cast<float>(ds.display_origin_top);
  float screen_width = show_vram ? static_cast<float>(VRAM_WIDTH) : static_cast<float>(ds.display_width);
  float screen_height = show_vram ? static_cast<float>(VRAM_HEIGHT) : static_cast<float>(ds.display_height);
  float active_width = show_vram ? static_cast<float>(VRAM_WIDTH) : static_cast<float>(ds.display_vram_width);
  float active_height = show_vram ? static_cast<float>(VRAM_HEIGHT) : static_cast<float>(ds.display_vram_height);

  // How far the pixels must be widened to reach the wanted ratio. For 256x240 at 4:3 this is 1.333
  // / 1.067 = 1.25. A screen of size zero gives NaN here, which the size check further down
  // catches.
  const float x_scale = apply_aspect_ratio ? (aspect / (screen_width / screen_height)) : 1.0f;
  // The correction goes into one axis: 256x240 with a factor of 1.25 becomes 320x240, or 256x192
  // when stretching vertically. Padding and active area must follow the same axis to stay in place
  // on the screen.
  if (!g_settings.display_stretch_vertically)
  {
    left_pad *= x_scale;
    screen_width *= x_scale;
    active_width *= x_scale;
  }
  else
  {
    top_pad /= x_scale;
    screen_height /= x_scale;
    active_height /= x_scale;
  }

  // A quarter turn exchanges the axes. It comes after the aspect correction, which is meant for
  // the unrotated picture, and before the fit, which needs the shape as seen in the window.
  if (g_settings.display_rotation == DisplayRotation::Rotate90 ||
      g_settings.display_rotation == DisplayRotation::Rotate270)
  {
    std::swap(left_pad, top_pad);
    std::swap(screen_width, screen_height);
    std::swap(active_width, active_height);
  }

  // A screen or output without a size (nothing displayed yet) has no placement.
  if (!(screen_width > 0.0f && screen_height > 0.0f) || window_width <= 0 || window_height <= 0)
  {
    *display_rect = GSVector4i::zero();
    *draw_rect = GSVector4i::zero();
    return;
  }

  const float ww = static_cast<float>(window_width);
  const float wh = static_cast<float>(window_height);
  const bool integer_scale = (g_settings.display_scaling == DisplayScalingMode::NearestInteger ||
                              g_settings.display_scaling == DisplayScalingMode::BilinearInteger);
  // Splits the leftover space along the axis that does not fill the window; a negative leftover
  // counts as none.
  const auto align = [](float space)
  {
    switch (g_settings.display_alignment)
    {
    case DisplayAlignment::Center:
      return std::max(0.0f, space * 0.5f);
    case DisplayAlignment::RightOrBottom:
      return std::max(0.0f, space);
    case DisplayAlignment::LeftOrTop:
    default:
      return 0.0f;
    }
  };

  float scale, left_offset, top_offset;
  // The screen is relatively wider than the window, so the width sets the scale and the spare room
  // is above and below.
  if ((screen_width / screen_height) >= (ww / wh))
  {
    scale = ww / screen_width;
    if (integer_scale)
    {
      // Whole factors keep the pixels even, but below 1 the floor would be zero and the picture
      // would vanish. At 1 a screen larger than the window runs past its edge instead.
      scale = std::max(1.0f, std::floor(scale));
      left_offset = std::max(0.0f, (ww - screen_width * scale) * 0.5f);
    }
    else
    {
      left_offset = 0.0f;
    }
    top_offset = align(wh - screen_height * scale);
  }
  else
  {
    // Here the height sets the scale. A 320x240 screen in 1920x1080 gets 4.5, or 4 with integer
    // scaling; then 60 rows are left on top and, when centred, 320 columns at the left.
    scale = wh / screen_height;
    if (integer_scale)
    {
      scale = std::max(1.0f, std::floor(scale));
      top_offset = std::max(0.0f, (wh - screen_height * scale) * 0.5f);
    }
    else
    {
      top_offset = 0.0f;
    }
    left_offset = align(ww - screen_width * scale);
  }

  // Padding is in display pixels and has to be scaled before the offset is added: 8 pixels at
  // scale 4 with an offset of 320 start the picture at 352.
  const s32 draw_left = static_cast<s32>(left_pad * scale + left_offset);
  const s32 draw_top = static_cast<s32>(top_pad * scale + top_offset);
  *draw_rect = GSVector4i(draw_left, draw_top, draw_left + static_cast<s32>(active_width * scale),
                          draw_top + static_cast<s32>(active_height * scale));
  *display_rect = GSVector4i(static_cast<s32>(left_offset), static_cast<s32>(top_offset),
                             static_cast<s32>(screen_width * scale + left_offset),
                             static_cast<s32>(screen_height * scale + top_offset));
}

// Lays out the live state, whereas presenting passes presented_state to the static overload.
void GPU::CalculateDrawRect(s32 window_width, s32 window_height, bool unused, bool apply_aspect_ratio,
                            GSVector4i* display_rect, GSVector4i* draw_rect) const
{
  CalculateDrawRect(GetDisplayState(), window_width, window_height, unused, apply_aspect_ratio, display_rect,
                    draw_rect);
}

// Gives the rectangles in window coordinates, with the border overlay taken into account.
// Presenting and the coordinate conversions share this layout, which keeps aiming in step with
// what is drawn.
void GPU::CalculateWindowDrawRect(const DisplayState& ds, GSVector4i* display_rect, GSVector4i* draw_rect)
{
  // Without a device (the software renderer's pictures made on the CPU) the display is laid out in the window the
  // host would give a device, so that light-gun aims map as they would with one.
  s32 window_width = 0, window_height = 0;
  if (g_gpu_device)
  {
    window_width = g_gpu_device->GetWindowWidth();
    window_height = g_gpu_device->GetWindowHeight();
  }
  else if (const std::optional<WindowInfo> wi = Host::AcquireRenderWindow(false))
  {
    window_width = static_cast<s32>(wi->width);
    window_height = static_cast<s32>(wi->height);
  }
  // The picture gets the rectangle the overlay leaves for it, not the full window.
  const GSVector4i screen = BorderOverlay::GetScreenRect(window_width, window_height);
  CalculateDrawRect(ds, screen.width(), screen.height(), false, true, display_rect, draw_rect);
  // CalculateDrawRect counts from the corner of that rectangle, so both results are shifted to the
  // window's own origin.
  const GSVector2i offset(screen.left, screen.top);
  *display_rect = display_rect->add32(offset);
  *draw_rect = draw_rect->add32(offset);
}

// Maps a window position to display pixels, with padding counted as part of the display. With the
// display rectangle starting at 320 and 1280 wide, and a display width of 320, window x 960
// becomes 160. Positions outside the rectangle are not clamped: they come out negative or beyond
// the display size.
void GPU::ConvertScreenCoordinatesToDisplayCoordinates(float window_x, float window_y, float* display_x,
                                                       float* display_y) const
{
  GSVector4i display_rect, draw_rect;
  CalculateWindowDrawRect(GetDisplayState(), &display_rect, &draw_rect);

  const float width = static_cast<float>(crtc_state.display_width);
  const float height = static_cast<float>(crtc_state.display_height);
  *display_x = (window_x - static_cast<float>(display_rect.left)) / static_cast<float>(display_rect.width()) * width;
  *display_y = (window_y - static_cast<float>(display_rect.top)) / static_cast<float>(display_rect.height()) * height;

  DEV_LOG("win {:.0f},{:.0f} -> local {:.0f},{:.0f}, disp {:.2f},{:.2f} (size {},{} frac {},{})", window_x, window_y,
          window_x - static_cast<float>(draw_rect.left), window_y - static_cast<float>(draw_rect.top), *display_x,
          *display_y, crtc_state.display_width, crtc_state.display_height, *display_x / width, *display_y / height);
}

// Goes the other way, from a position within the VRAM picture, as a fraction from 0 to 1, to
// window coordinates. The padding is added first, because the rectangle covers the padded screen.
// With 8 pixels of padding, 304 of picture and a display width of 320, 0.5 lands on display pixel
// 160, half way across the rectangle.
void GPU::ConvertPictureCoordinatesToScreenCoordinates(float picture_x, float picture_y, float* screen_x,
                                                       float* screen_y) const
{
  GSVector4i display_rect, draw_rect;
  CalculateWindowDrawRect(GetDisplayState(), &display_rect, &draw_rect);

  const CRTCState& cs = crtc_state;
  *screen_x = static_cast<float>(display_rect.left) +
              static_cast<float>(display_rect.width()) *
                  (static_cast<float>(cs.display_origin_left) + picture_x * static_cast<float>(cs.display_vram_width)) /
                  static_cast<float>(cs.display_width);
  *screen_y = static_cast<float>(display_rect.top) +
              static_cast<float>(display_rect.height()) *
                  (static_cast<float>(cs.display_origin_top) + picture_y * static_cast<float>(cs.display_vram_height)) /
                  static_cast<float>(cs.display_height);
}

// Builds the pipeline for the final draw if asked, then passes the other two flags on to the
// presenter. It has to run again when the scaling mode changes, as the fragment shader is picked
// here.
bool GPU::CompileDisplayPipelines(bool display, bool deinterlace, bool chroma_smoothing)
{
  // Without a device there is nothing to draw on.
  if (!g_gpu_device)
    return true;

  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();
  GPUShaderGen shadergen(g_gpu_device->GetRenderAPI(), features.dual_source_blend, features.framebuffer_fetch);

  GPUPipeline::GraphicsConfig plconfig = {};
  plconfig.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
  plconfig.primitive = GPUPipeline::Topology::Triangles;
  plconfig.input_layout = {};
  plconfig.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
  plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
  plconfig.geometry_shader = nullptr;
  plconfig.samples = 1;
  plconfig.per_sample_shading = false;
  plconfig.render_pass_flags = GPUPipeline::NoRenderPassFlags;

  if (display)
  {
    // A pipeline's target format must match what it draws into; without a surface, drawing goes to
    // RGBA8 textures.
    plconfig.SetTargetFormats(g_gpu_device->HasSurface() ? g_gpu_device->GetWindowFormat() : GPUTexture::Format::RGBA8);

    std::string fs_source;
    switch (g_settings.display_scaling)
    {
    case DisplayScalingMode::BilinearSharp:
      fs_source = shadergen.GenerateDisplaySharpBilinearFragmentShader();
      break;
    // The integer modes share the shaders of their plain counterparts, because the whole-number
    // factor is applied in CalculateDrawRect.
    case DisplayScalingMode::BilinearSmooth:
    case DisplayScalingMode::BilinearInteger:
      fs_source = shadergen.GenerateDisplayFragmentShader(true);
      break;
    case DisplayScalingMode::Nearest:
    case DisplayScalingMode::NearestInteger:
    default:
      fs_source = shadergen.GenerateDisplayFragmentShader(false);
      break;
    }

    std::unique_ptr<GPUShader> vso = g_gpu_device->CreateShader(GPUShaderStage::Vertex, shadergen.GetLanguage(),
                                                                shadergen.GenerateDisplayVertexShader());
    std::unique_ptr<GPUShader> fso =
        g_gpu_device->CreateShader(GPUShaderStage::Fragment, shadergen.GetLanguage(), fs_source);
    // Returning before the assignment below keeps the previous display pipeline usable after a
    // failure.
    if (!vso || !fso)
      return false;

    plconfig.vertex_shader = vso.get();
    plconfig.fragment_shader = fso.get();
    std::unique_ptr<GPUPipeline> pipeline = g_gpu_device->CreatePipeline(plconfig, nullptr);
    if (!pipeline)
      return false;
    display_pipeline = std::move(pipeline);
  }

  return CompileDeinterlacePipelines(deinterlace, chroma_smoothing);
}

// Draws the display into the target, or into the window if target is null. The route is the
// internal post-processing chain at view size, then the scaled draw, then the display chain at
// output size. False means that presenting could not begin or the display chain failed. A passed
// target is not cleared here unless the display chain is in use, so callers clear it themselves.
bool GPU::RenderDisplay(GPUTexture* target, const GSVector4i display_rect, const GSVector4i draw_rect, bool postfx)
{
  GPUTexture* texture = display_texture;
  s32 view_x = display_view.x;
  s32 view_y = display_view.y;
  const s32 view_width = display_view.width;
  const s32 view_height = display_view.height;
  if (texture)
  {
    texture->MakeReadyForSampling();

    // This chain works on the picture at its own resolution, before scaling. The size tests come
    // first, so that no targets are requested for an empty view.
    if (postfx && PostProcessing::InternalChain.IsActive() && view_width > 0 && view_height > 0 &&
        PostProcessing::InternalChain.CheckTargets(GPUTexture::Format::RGBA8, static_cast<u32>(view_width),
                                                   static_cast<u32>(view_height)))
    {
      GPUTexture* output = PostProcessing::InternalChain.GetOutputTexture();
      if (PostProcessing::InternalChain.Apply(texture, display_depth_texture, output,
                                              GSVector4i(0, 0, view_width, view_height), view_width, view_height,
                                              presented_state.display_width, presented_state.display_height))
      {
        output->MakeReadyForSampling();
        // The output holds just the view, starting at its corner, so the offset into the old
        // texture no longer applies. If the chain fails, the unprocessed texture and its offset
        // stay in use.
        texture = output;
        view_x = 0;
        view_y = 0;
      }
    }
  }

  const u32 target_width = target ? target->GetWidth() : static_cast<u32>(g_gpu_device->GetWindowWidth());
  const u32 target_height = target ? target->GetHeight() : static_cast<u32>(g_gpu_device->GetWindowHeight());
  const GPUTexture::Format target_format = target ? target->GetFormat() : g_gpu_device->GetWindowFormat();
  // The evaluation order matters: CheckTargets is reached just when the chain is wanted and there
  // is a real format and size to give it.
  const bool use_display_chain =
      postfx && PostProcessing::DisplayChain.IsActive() && !g_gpu_device->GetWindowInfo().IsSurfaceless() &&
      target_format != GPUTexture::Format::Unknown && target_width > 0 && target_height > 0 &&
      PostProcessing::DisplayChain.CheckTargets(target_format, target_width, target_height);

  // Some APIs count viewport rows from the bottom. On a target 1080 high, rows 0 to 960 from the
  // top are 120 to 1080 from there. The unflipped rectangle is still passed along for its size.
  const GSVector4i real_draw_rect = g_gpu_device->UsesLowerLeftOrigin()
                                        ? GPUDevice::FlipToLowerLeft(draw_rect, static_cast<s32>(target_height))
                                        : draw_rect;

  if (use_display_chain)
  {
    // With the display chain the picture is first drawn to the chain's input, and the last step
    // carries it to the target or window.
    GPUTexture* chain_input = PostProcessing::DisplayChain.GetInputTexture();
    g_gpu_device->ClearRenderTarget(chain_input, 0xFF000000u);
    g_gpu_device->SetRenderTarget(chain_input);
  }
  else if (target)
  {
    g_gpu_device->SetRenderTarget(target);
  }
  else if (!g_gpu_device->BeginPresent(false, 0xFF000000u))
  {
    // The window cannot be drawn to at the moment, so nothing has been bound and the frame is
    // skipped.
    return false;
  }

  // With no texture or pipeline, a window frame still goes out, showing just the black it was
  // cleared to.
  if (texture && display_pipeline)
    DrawDisplayTexture(texture, view_x, view_y, view_width, view_height, draw_rect, real_draw_rect);

  if (!use_display_chain)
    return true;

  // The source size at internal resolution, from the part of VRAM that is shown.
  const float scale_x = (display_texture && presented_state.display_vram_width > 0)
                            ? (static_cast<float>(view_width) / static_cast<float>(presented_state.display_vram_width))
                            : 1.0f;
  const float scale_y =
      (display_texture && presented_state.display_vram_height > 0)
          ? (static_cast<float>(view_height) / static_cast<float>(presented_state.display_vram_height))
          : 1.0f;
  // The padded screen at the texture's scale: a view 1216 wide for 304 VRAM pixels is 4x, so a
  // 320-pixel display counts as 1280. Rounding up keeps a partial pixel.
  const s32 orig_width = static_cast<s32>(std::ceil(static_cast<float>(presented_state.display_width) * scale_x));
  const s32 orig_height = static_cast<s32>(std::ceil(static_cast<float>(presented_state.display_height) * scale_y));
  return PostProcessing::DisplayChain.Apply(PostProcessing::DisplayChain.GetInputTexture(), nullptr, target,
                                            display_rect, orig_width, orig_height, presented_state.display_width,
                                            presented_state.display_height);
}

// Issues the final draw into the render target that is already bound. draw_rect supplies the size
// for the scaling factors, while real_draw_rect, in the API's row order, sets the viewport.
void GPU::DrawDisplayTexture(GPUTexture* texture, s32 view_x, s32 view_y, s32 view_width, s32 view_height,
                             const GSVector4i draw_rect, const GSVector4i real_draw_rect)
{

  g_gpu_device->SetPipeline(display_pipeline.get());
  // The sampler has to fit the shader chosen in CompileDisplayPipelines; sharp bilinear relies on
  // linear filtering.
  const bool nearest = (g_settings.display_scaling == DisplayScalingMode::Nearest ||
                        g_settings.display_scaling == DisplayScalingMode::NearestInteger);
  g_gpu_device->SetTextureSampler(0, texture,
                                  nearest ? g_gpu_device->GetNearestSampler() : g_gpu_device->GetLinearSampler());

  const float tw = static_cast<float>(texture->GetWidth());
  const float th = static_cast<float>(texture->GetHeight());
  const float vx = static_cast<float>(view_x);
  const float vy = static_cast<float>(view_y);
  const float vw = static_cast<float>(view_width);
  const float vh = static_cast<float>(view_height);

  DisplayUniforms uniforms = {};
  uniforms.src_rect[0] = vx / tw;
  uniforms.src_rect[1] = vy / th;
  uniforms.src_rect[2] = vw / tw;
  uniforms.src_rect[3] = vh / th;
  uniforms.src_size[0] = tw;
  uniforms.src_size[1] = th;
  uniforms.src_size[2] = 1.0f / tw;
  uniforms.src_size[3] = 1.0f / th;
  // Half a texel inwards from the view's edges. For a view starting at 0 and 320 wide the limits
  // are 0.5 and 319.5, so linear filtering does not blend in texels outside it.
  uniforms.clamp_rect[0] = (vx + 0.5f) / tw;
  uniforms.clamp_rect[1] = (vy + 0.5f) / th;
  uniforms.clamp_rect[2] = (vx + vw - 0.5f) / tw;
  uniforms.clamp_rect[3] = (vy + vh - 0.5f) / th;
  if (g_settings.display_scaling == DisplayScalingMode::BilinearSharp)
  {
    // Whole-number prescale per axis, at least 1. A view of 320 drawn 1440 wide gives 4.5, so 4,
    // and params[2] becomes 0.5 - 0.125 = 0.375: that far from a texel's centre the colour stays
    // flat, and blending is confined to the rest.
    const float kx = std::max(1.0f, std::floor(static_cast<float>(draw_rect.width()) / vw));
    const float ky = std::max(1.0f, std::floor(static_cast<float>(draw_rect.height()) / vh));
    uniforms.params[0] = kx;
    uniforms.params[1] = ky;
    uniforms.params[2] = 0.5f - 0.5f / kx;
    uniforms.params[3] = 0.5f - 0.5f / ky;
  }

  const DisplayRotation rotation = g_settings.display_rotation;
  // The range check keeps a bad setting from indexing past the angle table. The uniforms start at
  // zero, so the identity needs just its diagonal.
  if (rotation == DisplayRotation::Normal || static_cast<size_t>(rotation) >= s_rotation_radians.size())
  {
    uniforms.rotation_matrix0[0] = 1.0f;
    uniforms.rotation_matrix1[1] = 1.0f;
  }
  else
  {
    const GSMatrix2x2 m = GSMatrix2x2::Rotation(s_rotation_radians[static_cast<size_t>(rotation)]);
    uniforms.rotation_matrix0[0] = m.E[0][0];
    uniforms.rotation_matrix0[1] = m.E[0][1];
    uniforms.rotation_matrix1[0] = m.E[1][0];
    uniforms.rotation_matrix1[1] = m.E[1][1];
  }

  g_gpu_device->PushUniformBuffer(&uniforms, sizeof(uniforms));
  g_gpu_device->SetViewportAndScissor(real_draw_rect);
  g_gpu_device->Draw(3, 0);
}

// Presents the last displayed picture to the window. False means that there is no device or the
// frame could not be drawn. With a device but no GPU, the window is begun with black so that it
// does not keep stale contents.
bool GPU::PresentDisplay()
{
  if (!g_gpu_device)
    return false;
  if (!g_gpu)
    return g_gpu_device->BeginPresent(false, 0xFF000000u);

  bool result = false;
  GPUDevice::CallOnDeviceThread(
      [&result]()
      {
        GPU* gpu = g_gpu;
        // Flushing comes before the presented state and display texture are read, so that pending
        // drawing can still reach this frame.
        gpu->FlushRender();

        GSVector4i display_rect, draw_rect;
        const bool show_vram = g_settings.debug_show_vram;
        if (show_vram)
        {
          // VRAM is shown on the whole window, with nothing around it.
          CalculateDrawRect(gpu->presented_state, g_gpu_device->GetWindowWidth(), g_gpu_device->GetWindowHeight(),
                            false, true, &display_rect, &draw_rect);
        }
        else
        {
          // Uses the state that belongs to the shown texture, not the live CRTC state, which may
          // have moved on.
          CalculateWindowDrawRect(gpu->presented_state, &display_rect, &draw_rect);
        }
        // Post-processing is left off for the VRAM view, which is for inspecting raw contents.
        result = gpu->RenderDisplay(nullptr, display_rect, draw_rect, !show_vram);
      });
  return result;
}

// Fills the whole target with the picture: both rectangles are its full size, so no padding,
// aspect correction or alignment applies. The target must not be null.
bool GPU::RenderDisplayAtInternalResolution(GPUTexture* target, bool postfx)
{
  bool result = false;
  GPUDevice::CallOnDeviceThread(
      [this, target, postfx, &result]()
      {
        // RenderDisplay clears the window but not a target passed to it.
        g_gpu_device->ClearRenderTarget(target, 0xFF000000u);
        const GSVector4i rect(0, 0, static_cast<s32>(target->GetWidth()), static_cast<s32>(target->GetHeight()));
        result = RenderDisplay(target, rect, rect, postfx);
        // The draw has changed the bound target, pipeline and viewport, so the renderer's own
        // device state is restored before it goes on.
        RestoreDeviceContext();
      });
  return result;
}

// Draws the display into the capture's texture and hands that over as a video frame. The layout
// uses the texture's size and ignores the window and border overlay.
bool GPU::SendDisplayToMediaCapture(MediaCapture* cap)
{
  bool result = false;
  GPUDevice::CallOnDeviceThread(
      [this, cap, &result]()
      {
        GPUTexture* target = cap->GetRenderTexture();
        if (!target)
          return;

        // The screenshot mode also governs captures: the uncorrected mode drops the aspect
        // correction, while the internal-resolution mode drops post-processing.
        const bool apply_aspect_ratio =
            (g_settings.display_screenshot_mode != DisplayScreenshotMode::UncorrectedInternalResolution);
        const bool postfx = (g_settings.display_screenshot_mode != DisplayScreenshotMode::InternalResolution);
        GSVector4i display_rect, draw_rect;
        CalculateDrawRect(presented_state, static_cast<s32>(target->GetWidth()), static_cast<s32>(target->GetHeight()),
                          false, apply_aspect_ratio, &display_rect, &draw_rect);

        g_gpu_device->ClearRenderTarget(target, 0xFF000000u);
        // A frame that failed to render is not delivered, and the caller sees false.
        if (RenderDisplay(target, display_rect, draw_rect, postfx))
          result = cap->DeliverVideoFrame(target);
      });
  return result;
}

// Reads back the shown view of the display texture as it is, before scaling, padding or display
// post-processing. The size, stride and format outputs are written just on success, but pixels may
// have been resized even when this fails.
bool GPU::ReadDisplayTexture(std::vector<u32>* pixels, u32* out_stride, u32* out_width, u32* out_height,
                             GPUTexture::Format* out_format)
{
  bool result = false;
  GPUDevice::CallOnDeviceThread(
      [&]()
      {
        GPUTexture* texture = display_texture;
        if (!texture)
          return;

        const u32 x = static_cast<u32>(display_view.x);
        const u32 y = static_cast<u32>(display_view.y);
        const u32 width = static_cast<u32>(display_view.width);
        const u32 height = static_cast<u32>(display_view.height);
        const GPUTexture::Format format = texture->GetFormat();
        // Rows are rounded up to 4 bytes so that the buffer divides evenly into u32s: 321 pixels
        // of 2 bytes take 642 bytes, and the stride becomes 644.
        const u32 stride = (GPUTexture::GetPixelSize(format) * width + 3u) & ~3u;
        pixels->resize(stride * height / sizeof(u32));

        std::unique_ptr<GPUDownloadTexture> download;
        if (g_gpu_device->GetFeatures().memory_import)
        {
          // The device writes straight into the vector's storage, so the vector must keep its size
          // while the download exists.
          download = g_gpu_device->CreateDownloadTexture(width, height, format, pixels->data(),
                                                         pixels->size() * sizeof(u32), stride);
        }
        // Covers both a device without memory import and an import that was refused.
        if (!download)
          download = g_gpu_device->CreateDownloadTexture(width, height, format);
        if (!download)
        {
          ERROR_LOG("Failed to create {}x{} {} download texture", width, height, GPUTexture::GetFormatName(format));
          return;
        }

        download->CopyFromTexture(0, 0, texture, x, y, width, height, 0, 0, !download->IsImported());
        // Runs for both kinds of download, and its result decides success; the copy above has to
        // be issued first.
        result = download->ReadTexels(0, 0, width, height, pixels->data(), stride);
        RestoreDeviceContext();
        if (result)
        {
          *out_stride = stride;
          *out_width = width;
          *out_height = height;
          *out_format = format;
        }
      });
  return result;
}
