/*
 * Turns the current display texture into the one to present, through an optional deinterlacing
 * stage and an optional chroma smoothing stage. Both stages read display_texture and display_view
 * and, on success, point them at a texture of their own, so whichever runs second works on the
 * first one's output. CompileDeinterlacePipelines has to build the pipelines for the current
 * settings beforehand; a stage that lacks its pipeline clears the display and reports false. Field
 * history lives in deinterlace_buffers, with deinterlace_ring choosing the slot to write. Both
 * stages do their work on the device thread.
 */
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_shadergen.h"
#include "core/system/settings.h"

#include <initializer_list>

LOG_CHANNEL(GPU);

namespace
{

// These uniform structs are pushed as raw bytes, so member order and size have to match what the
// fragment shaders declare.
struct ExtractUniforms
{
  u32 src_offset[2];
  u32 line_skip;
};

struct WeaveUniforms
{
  u32 src_offset[2];
  u32 render_field;
  u32 line_skip;
};

struct AdaptiveUniforms
{
  u32 current_field;
  u32 height;
};

struct ChromaSmoothingUniforms
{
  u32 sample_offset[2];
  // Holds the last valid texel offsets, width - 1 and height - 1, not the size itself.
  u32 clamp_size[2];
};

// A screen-covering pass into the whole target; missing inputs bind as no texture.
void DrawPass(GPUTexture* target, GPUPipeline* pipeline, std::initializer_list<GPUTexture*> inputs,
              const void* uniforms, u32 uniforms_size)
{
  g_gpu_device->SetRenderTarget(target);
  g_gpu_device->SetPipeline(pipeline);
  u32 slot = 0;
  // The slot advances for null inputs too, so a missing field leaves the later textures at the
  // slots the shader expects.
  for (GPUTexture* input : inputs)
    g_gpu_device->SetTextureSampler(slot++, input, g_gpu_device->GetNearestSampler());
  // Passes without constants hand in null and a size of 0.
  if (uniforms_size > 0)
    g_gpu_device->PushUniformBuffer(uniforms, uniforms_size);
  g_gpu_device->SetViewportAndScissor(0, 0, target->GetWidth(), target->GetHeight());
  // Three vertices make one triangle that covers the viewport; the pipelines have an empty input
  // layout, so no vertex buffer is bound.
  g_gpu_device->Draw(3, 0);
  // Callers go on to publish the target as the display texture, which is sampled next.
  target->MakeReadyForSampling();
}

// Builds a full-target pipeline around one fragment shader and a vertex shader the caller owns and
// shares between passes. An empty pointer means that the shader or the pipeline could not be made.
// The fragment shader is released on return, as it is needed just for the creation.
std::unique_ptr<GPUPipeline> CreatePass(GPUShaderGen& shadergen, GPUShader* vs, const std::string& fs_source,
                                        GPUPipeline::Layout layout)
{
  std::unique_ptr<GPUShader> fs =
      g_gpu_device->CreateShader(GPUShaderStage::Fragment, shadergen.GetLanguage(), fs_source);
  if (!fs)
    return {};

  GPUPipeline::GraphicsConfig plconfig = {};
  plconfig.layout = layout;
  plconfig.primitive = GPUPipeline::Topology::Triangles;
  plconfig.input_layout = {};
  plconfig.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
  plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
  plconfig.geometry_shader = nullptr;
  plconfig.samples = 1;
  plconfig.per_sample_shading = false;
  plconfig.render_pass_flags = GPUPipeline::NoRenderPassFlags;
  // Has to agree with the textures drawn into: the field buffers, the deinterlaced frame and the
  // smoothing target are all created as RGBA8.
  plconfig.SetTargetFormats(GPUTexture::Format::RGBA8);
  plconfig.vertex_shader = vs;
  plconfig.fragment_shader = fs.get();
  return g_gpu_device->CreatePipeline(plconfig, nullptr);
}

} // namespace

// Defined where the device types are complete, which the unique_ptr members need for destroying
// what they own.
GPUPresenter::~GPUPresenter() = default;

// Rebuilds the groups of pipelines the two flags ask for, from the current settings. It has to run
// again when the deinterlacing mode or the smoothing setting changes, since Deinterlace and
// ApplyChromaSmoothing use whatever is stored. Without a device it succeeds and builds nothing.
bool GPUPresenter::CompileDeinterlacePipelines(bool deinterlace, bool chroma_smoothing)
{
  if (!g_gpu_device)
    return true;

  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();
  GPUShaderGen shadergen(g_gpu_device->GetRenderAPI(), features.dual_source_blend, features.framebuffer_fetch);
  std::unique_ptr<GPUShader> vs = g_gpu_device->CreateShader(GPUShaderStage::Vertex, shadergen.GetLanguage(),
                                                             shadergen.GenerateScreenQuadVertexShader(0.0f));
  if (!vs)
    return false;

  if (deinterlace)
  {
    // Built for every mode, Disabled included, because Deinterlace still extracts single fields
    // there when lines have to be skipped.
    std::unique_ptr<GPUPipeline> extract =
        CreatePass(shadergen, vs.get(), shadergen.GenerateInterleavedFieldExtractFragmentShader(),
                   GPUPipeline::Layout::SingleTextureAndPushConstants);
    if (!extract)
      return false;
    // Stored after the check, so a failed build leaves the former extract pipeline in place.
    deinterlace_extract_pipeline = std::move(extract);

    std::unique_ptr<GPUPipeline> pass;
    switch (g_settings.display_deinterlacing_mode)
    {
    case DisplayDeinterlacingMode::Weave:
      pass = CreatePass(shadergen, vs.get(), shadergen.GenerateDeinterlaceWeaveFragmentShader(),
                        GPUPipeline::Layout::SingleTextureAndPushConstants);
      break;
    case DisplayDeinterlacingMode::Blend:
      pass = CreatePass(shadergen, vs.get(), shadergen.GenerateDeinterlaceBlendFragmentShader(),
                        GPUPipeline::Layout::MultiTextureAndPushConstants);
      break;
    case DisplayDeinterlacingMode::Adaptive:
      pass = CreatePass(shadergen, vs.get(), shadergen.GenerateFastMADReconstructFragmentShader(),
                        GPUPipeline::Layout::MultiTextureAndPushConstants);
      break;
    default:
      // Disabled draws nothing; a pass built before stays unused.
      break;
    }
    // An empty pass is an error in the drawing modes but the expected outcome for Disabled.
    if (g_settings.display_deinterlacing_mode != DisplayDeinterlacingMode::Disabled)
    {
      if (!pass)
        return false;
      deinterlace_pipeline = std::move(pass);
    }
  }

  if (chroma_smoothing)
  {
    // Dropped before the setting is looked at, so switching smoothing off frees both the pipeline
    // and its texture. If the rebuild fails, no older pipeline remains.
    chroma_smoothing_pipeline.reset();
    g_gpu_device->RecycleTexture(std::move(chroma_smoothing_texture));
    if (g_settings.gpu_24bit_chroma_smoothing)
    {
      chroma_smoothing_pipeline = CreatePass(shadergen, vs.get(), shadergen.GenerateChromaSmoothingFragmentShader(),
                                             GPUPipeline::Layout::SingleTextureAndPushConstants);
      if (!chroma_smoothing_pipeline)
        return false;
    }
  }

  return true;
}

// Copies one field from the source rectangle at (x, y) into the chosen history buffer, packed from
// its top-left corner. The buffer is created or resized on demand. On success it is ready for
// sampling; on false its contents must not be used.
bool GPUPresenter::DeinterlaceExtractField(u32 dst_bufidx, GPUTexture* src, u32 x, u32 y, u32 width, u32 height,
                                           u32 line_skip)
{
  std::unique_ptr<GPUTexture>& buffer = deinterlace_buffers[dst_bufidx];
  if (!buffer || buffer->GetWidth() != width || buffer->GetHeight() != height)
  {
    if (!g_gpu_device->ResizeTexture(&buffer, width, height, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8,
                                     false))
    {
      return false;
    }
  }

  GPUTexture* dst = buffer.get();
  // The copy or draw below covers the whole buffer, so old contents need not be loaded.
  g_gpu_device->InvalidateRenderTarget(dst);

  // A plain region copy can neither skip lines nor convert formats; either need sends the field
  // through the extract shader.
  if (line_skip == 0 && src->GetFormat() == dst->GetFormat())
  {
    g_gpu_device->CopyTextureRegion(dst, 0, 0, 0, 0, src, x, y, 0, 0, width, height);
  }
  else
  {
    if (!deinterlace_extract_pipeline)
      return false;

    src->MakeReadyForSampling();
    g_gpu_device->SetRenderTarget(dst);
    g_gpu_device->SetPipeline(deinterlace_extract_pipeline.get());
    g_gpu_device->SetTextureSampler(0, src, g_gpu_device->GetNearestSampler());
    const ExtractUniforms uniforms = {{x, y}, line_skip};
    g_gpu_device->PushUniformBuffer(&uniforms, sizeof(uniforms));
    g_gpu_device->SetViewportAndScissor(0, 0, width, height);
    g_gpu_device->Draw(3, 0);
  }

  dst->MakeReadyForSampling();
  return true;
}

// Makes the output texture the wanted size, and does nothing if it already is. With preserve set,
// a resize asks to carry the old picture over, which weaving depends on.
bool GPUPresenter::DeinterlaceSetTargetSize(u32 width, u32 height, bool preserve)
{
  if (deinterlace_texture && deinterlace_texture->GetWidth() == width && deinterlace_texture->GetHeight() == height)
    return true;

  return g_gpu_device->ResizeTexture(&deinterlace_texture, width, height, GPUTexture::Type::RenderTarget,
                                     GPUTexture::Format::RGBA8, preserve);
}

// display_texture may point at one of these textures, so it has to be cleared first, as
// ClearDisplay does.
void GPUPresenter::DestroyDeinterlaceTextures()
{
  // Textures only exist while a device does.
  if (g_gpu_device)
  {
    for (std::unique_ptr<GPUTexture>& buffer : deinterlace_buffers)
      g_gpu_device->RecycleTexture(std::move(buffer));
    g_gpu_device->RecycleTexture(std::move(deinterlace_texture));
  }
  // The ring has to forget its stored frames along with the buffers, or it would count empty slots
  // as history.
  deinterlace_ring.Clear();
}

// Replaces the display texture with a deinterlaced frame made from the field it now shows. Weave
// and Adaptive double the height, Blend keeps it. It returns true if there is a picture to go on
// with, and the new view starts at (0, 0) without a depth texture.
bool GPUPresenter::Deinterlace(u32 field, u32 line_skip, u32 frame)
{
  bool result = false;
  // The lambda writes to a local by reference, and that local is read right after the call, so the
  // work must be complete when CallOnDeviceThread returns.
  GPUDevice::CallOnDeviceThread(
      [this, field, line_skip, frame, &result]()
      {
        GPUTexture* src = display_texture;
        const u32 x = static_cast<u32>(display_view.x);
        const u32 y = static_cast<u32>(display_view.y);
        const u32 width = static_cast<u32>(display_view.width);
        const u32 height = static_cast<u32>(display_view.height);

        const DisplayDeinterlacingMode mode = g_settings.display_deinterlacing_mode;
        if (mode == DisplayDeinterlacingMode::Disabled)
        {
          // With no lines to skip the texture is already presentable and stays as it is.
          if (line_skip == 0)
          {
            result = true;
            return;
          }
          if (!src || !DeinterlaceExtractField(0, src, x, y, width, height, line_skip))
            return;
          SetDisplayTexture(deinterlace_buffers[0].get(), nullptr, 0, 0, static_cast<s32>(width),
                            static_cast<s32>(height));
          result = true;
          return;
        }

        // A missing pass or texture leaves nothing to present for this frame.
        const auto fail = [this]() { ClearDisplayTexture(); };
        // A dropped field binds as no texture, as one never made.
        const auto drop = [this](u32 slot) { g_gpu_device->RecycleTexture(std::move(deinterlace_buffers[slot])); };
        if (!src || !deinterlace_pipeline)
          return fail();

        u32 out_height;
        switch (mode)
        {
        case DisplayDeinterlacingMode::Weave:
        {
          // Two fields interleave into one frame: 240 lines in give 480 lines out.
          out_height = height * 2;
          if (!DeinterlaceSetTargetSize(width, out_height, true))
            return fail();

          // The other field's rows keep what the previous frame wrote.
          src->MakeReadyForSampling();
          const WeaveUniforms uniforms = {{x, y}, field, line_skip};
          DrawPass(deinterlace_texture.get(), deinterlace_pipeline.get(), {src}, &uniforms, sizeof(uniforms));
        }
        break;

        case DisplayDeinterlacingMode::Blend:
        {
          out_height = height;
          // Two slots are enough here: the field being stored and the one before it.
          const u32 current = deinterlace_ring.Store(frame, 2, drop);
          if (!DeinterlaceExtractField(current, src, x, y, width, height, line_skip) ||
              !DeinterlaceSetTargetSize(width, out_height, false))
          {
            return fail();
          }

          // Blending rewrites the whole frame from its two inputs, so the old contents can go;
          // weaving must not do this.
          g_gpu_device->InvalidateRenderTarget(deinterlace_texture.get());
          DrawPass(deinterlace_texture.get(), deinterlace_pipeline.get(),
                   {deinterlace_buffers[current].get(), deinterlace_buffers[(current + 1) % 2].get()}, nullptr, 0);
        }
        break;

        case DisplayDeinterlacingMode::Adaptive:
        default:
        {
          out_height = height * 2;
          const u32 current = deinterlace_ring.Store(frame, 4, drop);
          if (!DeinterlaceExtractField(current, src, x, y, width, height, line_skip) ||
              !DeinterlaceSetTargetSize(width, out_height, false))
          {
            return fail();
          }

          const AdaptiveUniforms uniforms = {field, out_height};
          // Inputs run from the newest field backwards. With current = 1 the slots are 1, 0, 3, 2;
          // adding 3, 2 and 1 modulo 4 steps back without going below zero.
          DrawPass(deinterlace_texture.get(), deinterlace_pipeline.get(),
                   {deinterlace_buffers[current].get(), deinterlace_buffers[(current + 3) % 4].get(),
                    deinterlace_buffers[(current + 2) % 4].get(), deinterlace_buffers[(current + 1) % 4].get()},
                   &uniforms, sizeof(uniforms));
        }
        break;
        }

        SetDisplayTexture(deinterlace_texture.get(), nullptr, 0, 0, static_cast<s32>(width),
                          static_cast<s32>(out_height));
        result = true;
      });
  return result;
}

// Redraws the visible part of the display texture through the smoothing shader at the same size,
// then publishes the result. Any failure clears the display and returns false, so the unsmoothed
// picture is not shown instead.
bool GPUPresenter::ApplyChromaSmoothing()
{
  bool result = false;
  GPUDevice::CallOnDeviceThread(
      [this, &result]()
      {
        GPUTexture* src = display_texture;
        const u32 x = static_cast<u32>(display_view.x);
        const u32 y = static_cast<u32>(display_view.y);
        const u32 width = static_cast<u32>(display_view.width);
        const u32 height = static_cast<u32>(display_view.height);

        // The resize sits at the end of the && chain, so it runs just when the texture is missing
        // or has another size.
        if (!src || !chroma_smoothing_pipeline ||
            ((!chroma_smoothing_texture || chroma_smoothing_texture->GetWidth() != width ||
              chroma_smoothing_texture->GetHeight() != height) &&
             !g_gpu_device->ResizeTexture(&chroma_smoothing_texture, width, height, GPUTexture::Type::RenderTarget,
                                          GPUTexture::Format::RGBA8, false)))
        {
          ClearDisplayTexture();
          return;
        }

        src->MakeReadyForSampling();
        g_gpu_device->InvalidateRenderTarget(chroma_smoothing_texture.get());
        // The offset takes the shader to the view inside the source texture; a 640x480 view clamps
        // at (639, 479).
        const ChromaSmoothingUniforms uniforms = {{x, y}, {width - 1, height - 1}};
        DrawPass(chroma_smoothing_texture.get(), chroma_smoothing_pipeline.get(), {src}, &uniforms, sizeof(uniforms));

        SetDisplayTexture(chroma_smoothing_texture.get(), nullptr, 0, 0, static_cast<s32>(width),
                          static_cast<s32>(height));
        result = true;
      });
  return result;
}
