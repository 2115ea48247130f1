#include "util/gpu_device/opengl/opengl_device.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"

#include "util/gpu_device/shadergen.h"
#include "util/translation.h"

#include "core/system/host.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>

LOG_CHANNEL(OpenGLDevice);

namespace
{

void GLAPIENTRY GLDebugCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                const GLchar* message, const void* user_param)
{
  const std::string_view text(message, (length >= 0) ? static_cast<size_t>(length) : std::strlen(message));
  switch (severity)
  {
  case GL_DEBUG_SEVERITY_HIGH_KHR:
    ERROR_LOG("{}", text);
    break;
  case GL_DEBUG_SEVERITY_MEDIUM_KHR:
    WARNING_LOG("{}", text);
    break;
  case GL_DEBUG_SEVERITY_LOW_KHR:
    INFO_LOG("{}", text);
    break;
  default:
    break;
  }
}

GLenum GetGLBlendFunc(GPUPipeline::BlendFunc func)
{
  static constexpr std::array<GLenum, static_cast<size_t>(GPUPipeline::BlendFunc::MaxCount)> mapping = {{
      GL_ZERO,
      GL_ONE,
      GL_SRC_COLOR,
      GL_ONE_MINUS_SRC_COLOR,
      GL_DST_COLOR,
      GL_ONE_MINUS_DST_COLOR,
      GL_SRC_ALPHA,
      GL_ONE_MINUS_SRC_ALPHA,
      GL_SRC1_ALPHA,
      GL_ONE_MINUS_SRC1_ALPHA,
      GL_DST_ALPHA,
      GL_ONE_MINUS_DST_ALPHA,
      GL_CONSTANT_COLOR,
      GL_ONE_MINUS_CONSTANT_COLOR,
  }};
  return mapping[static_cast<size_t>(func)];
}

GLenum GetGLBlendOp(GPUPipeline::BlendOp op)
{
  static constexpr std::array<GLenum, static_cast<size_t>(GPUPipeline::BlendOp::MaxCount)> mapping = {{
      GL_FUNC_ADD,
      GL_FUNC_SUBTRACT,
      GL_FUNC_REVERSE_SUBTRACT,
      GL_MIN,
      GL_MAX,
  }};
  return mapping[static_cast<size_t>(op)];
}

GLenum GetGLDepthFunc(GPUPipeline::DepthFunc func)
{
  static constexpr std::array<GLenum, static_cast<size_t>(GPUPipeline::DepthFunc::MaxCount)> mapping = {{
      GL_NEVER,
      GL_ALWAYS,
      GL_LESS,
      GL_LEQUAL,
      GL_GREATER,
      GL_GEQUAL,
      GL_EQUAL,
  }};
  return mapping[static_cast<size_t>(func)];
}

void ApplyColorMask(GPUPipeline::BlendState bs)
{
  glColorMask(bs.GetWriteR(), bs.GetWriteG(), bs.GetWriteB(), bs.GetWriteA());
}

} // namespace

OpenGLDevice::OpenGLDevice() = default;

OpenGLDevice::~OpenGLDevice()
{
  Assert(!m_gl_context);
  Assert(!m_pipeline_disk_cache_file);
}

void OpenGLDevice::SetErrorObject(Error* errptr, std::string_view prefix, GLenum glerr)
{
  if (errptr)
    Error::SetStringFmt(errptr, "{}GL Error 0x{:04X}", prefix, static_cast<unsigned>(glerr));
}

bool OpenGLDevice::ShouldUsePBOsForDownloads()
{
  const OpenGLDevice& dev = GetInstance();
  return (!dev.m_disable_pbo && !dev.m_disable_async_download);
}

RenderAPI OpenGLDevice::GetRenderAPI() const
{
  return (m_gl_context && m_gl_context->IsGLES()) ? RenderAPI::OpenGLES : RenderAPI::OpenGL;
}

bool OpenGLDevice::HasSurface() const
{
  return !m_window_info.IsSurfaceless();
}

std::string OpenGLDevice::GetDriverInfo() const
{
  const auto get = [](GLenum name)
  {
    const char* str = reinterpret_cast<const char*>(glGetString(name));
    return str ? str : "";
  };
  return fmt::format("OpenGL Context:\n{}\n{} {}\nGLSL: {}", get(GL_VERSION), get(GL_VENDOR), get(GL_RENDERER),
                     get(GL_SHADING_LANGUAGE_VERSION));
}

void OpenGLDevice::ExecuteAndWaitForGPUIdle()
{
  glFlush();
}

void OpenGLDevice::PushDebugGroup(const char* name) {}

void OpenGLDevice::PopDebugGroup() {}

void OpenGLDevice::InsertDebugMessage(const char* msg) {}

bool OpenGLDevice::SupportsTextureFormat(GPUTexture::Format format) const
{
  return (OpenGLTexture::GetPixelFormatMapping(format, m_gl_context->IsGLES()).gl_internal_format != 0);
}

bool OpenGLDevice::CreateDevice(std::string_view adapter, bool threaded_presentation,
                                std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                                Error* error)
{
  m_gl_context = OpenGLContext::Create(m_window_info, error);
  if (!m_gl_context)
  {
    ERROR_LOG("Failed to create any GL context");
    return false;
  }

  m_window_info = m_gl_context->GetWindowInfo();

  // No mailbox in GL.
  if (m_vsync_mode == GPUVSyncMode::Mailbox)
    m_vsync_mode = GPUVSyncMode::FIFO;

  const bool version_ok = m_gl_context->IsGLES() ? (GLAD_GL_ES_VERSION_3_1 != 0)
                                                 : (GLAD_GL_VERSION_3_0 != 0 || GLAD_GL_ARB_uniform_buffer_object != 0);
  if (!version_ok)
  {
    Host::ReportErrorAsync(
        Host::TranslateToStringView("GPUDevice", "Error"),
        Host::TranslateToStringView("GPUDevice", "OpenGL renderer unavailable, your driver or hardware is not recent "
                                                 "enough. OpenGL 3.1 or OpenGL ES 3.1 is required."));
    Error::SetStringView(error, "OpenGL renderer unavailable, your driver or hardware is not recent enough. OpenGL "
                                "3.1 or OpenGL ES 3.1 is required.");
    m_gl_context.reset();
    return false;
  }

  SetSwapInterval();
  if (HasSurface())
    RenderBlankFrame();

  if (m_debug_device && GLAD_GL_KHR_debug)
  {
    if (m_gl_context->IsGLES())
      glDebugMessageCallbackKHR(GLDebugCallback, nullptr);
    else
      glDebugMessageCallback(GLDebugCallback, nullptr);

    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  }
  else
  {
    // Debug names and groups are skipped from here on.
    glad_glPushDebugGroup = nullptr;
    glad_glPopDebugGroup = nullptr;
    glad_glDebugMessageInsert = nullptr;
    glad_glObjectLabel = nullptr;
  }

  if (!CheckFeatures(disabled_features))
    return false;

  if (!CreateBuffers())
  {
    Error::SetStringView(error, "Failed to create buffers");
    return false;
  }

  glEnable(GL_SCISSOR_TEST);
  return true;
}

OpenGLDevice::DriverInfo OpenGLDevice::ReadDriverInfo(bool gles)
{
  DriverInfo info = {};
  const auto get = [](GLenum name)
  {
    const char* str = reinterpret_cast<const char*>(glGetString(name));
    return std::string(str ? str : "");
  };
  info.vendor = get(GL_VENDOR);
  info.renderer = get(GL_RENDERER);
  info.gles = gles;
  info.gl_3_2 = GLAD_GL_VERSION_3_2;
  info.gl_3_3 = GLAD_GL_VERSION_3_3;
  info.gl_4_0 = GLAD_GL_VERSION_4_0;
  info.gl_4_3 = GLAD_GL_VERSION_4_3;
  info.gl_4_4 = GLAD_GL_VERSION_4_4;
  info.gles_3_1 = GLAD_GL_ES_VERSION_3_1;
  info.gles_3_2 = GLAD_GL_ES_VERSION_3_2;
  info.arb_buffer_storage = GLAD_GL_ARB_buffer_storage;
  info.ext_buffer_storage = GLAD_GL_EXT_buffer_storage;
  info.arb_blend_func_extended = GLAD_GL_ARB_blend_func_extended;
  info.ext_blend_func_extended = GLAD_GL_EXT_blend_func_extended;
  info.ext_shader_framebuffer_fetch = GLAD_GL_EXT_shader_framebuffer_fetch;
  info.arm_shader_framebuffer_fetch = GLAD_GL_ARM_shader_framebuffer_fetch;
  info.arb_shader_storage_buffer_object = GLAD_GL_ARB_shader_storage_buffer_object;
  info.arb_sample_shading = GLAD_GL_ARB_sample_shading;
  info.arb_get_program_binary = GLAD_GL_ARB_get_program_binary;
  info.ext_disjoint_timer_query = GLAD_GL_EXT_disjoint_timer_query;
  info.timer_query_entry_points = (glad_glGetQueryObjectivEXT != nullptr && glad_glGetQueryObjectui64vEXT != nullptr);

  GLint value = 0;
  if (glGetError(); true)
  {
    value = -1;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    if (value >= 0)
      info.max_texture_size = value;
    value = -1;
    glGetIntegerv(GL_MAX_SAMPLES, &value);
    if (value >= 0)
      info.max_samples = value;
  }

  value = 0;
  if (info.gl_3_3 || info.arb_blend_func_extended || info.ext_blend_func_extended)
    glGetIntegerv(GL_MAX_DUAL_SOURCE_DRAW_BUFFERS, &value);
  info.max_dual_source_draw_buffers = value;

  if (info.gl_4_3 || info.gles_3_1 || info.arb_shader_storage_buffer_object)
  {
    value = 0;
    glGetIntegerv(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, &value);
    info.max_fragment_shader_storage_blocks = value;
    GLint64 size = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &size);
    info.max_shader_storage_block_size = size;
  }

  if (info.arb_get_program_binary || info.gles)
  {
    value = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &value);
    info.num_program_binary_formats = value;
  }

  return info;
}

OpenGLDevice::FeatureDecision OpenGLDevice::DecideFeatures(const DriverInfo& info, FeatureMask disabled_features)
{
  FeatureDecision d = {};
  const auto has = [](const std::string& str, const char* part) { return (str.find(part) != std::string::npos); };

  bool vendor_id_amd = false, vendor_id_intel = false, vendor_id_arm = false, vendor_id_qualcomm = false,
       vendor_id_powervr = false;
  if (has(info.vendor, "Advanced Micro Devices") || has(info.vendor, "ATI Technologies Inc.") ||
      has(info.vendor, "ATI"))
  {
    INFO_LOG("AMD GPU detected.");
    vendor_id_amd = true;
  }
  else if (has(info.vendor, "NVIDIA Corporation"))
  {
    INFO_LOG("NVIDIA GPU detected.");
  }
  else if (has(info.vendor, "Intel"))
  {
    INFO_LOG("Intel GPU detected.");
    vendor_id_intel = true;
  }
  else if (has(info.vendor, "ARM"))
  {
    INFO_LOG("ARM GPU detected.");
    vendor_id_arm = true;
  }
  else if (has(info.vendor, "Qualcomm"))
  {
    INFO_LOG("Qualcomm GPU detected.");
    vendor_id_qualcomm = true;
  }
  else if (has(info.vendor, "Imagination Technologies") || has(info.renderer, "PowerVR"))
  {
    INFO_LOG("PowerVR GPU detected.");
    vendor_id_powervr = true;
  }

  const bool is_shitty_mobile_driver = (vendor_id_powervr || vendor_id_qualcomm || vendor_id_arm);
  const bool has_buffer_storage = (info.gl_4_4 || info.arb_buffer_storage || info.ext_buffer_storage);
  d.disable_pbo_uploads = (is_shitty_mobile_driver || !has_buffer_storage);
  if (!is_shitty_mobile_driver && !has_buffer_storage)
    WARNING_LOG("Not using PBOs for texture uploads because buffer_storage is unavailable.");

  // The driver's own limit: a texture it cannot make must be refused before it is asked for.
  d.max_texture_size = static_cast<u32>(std::max(info.max_texture_size.value_or(1024), 1));
  d.max_multisamples = static_cast<u32>(info.max_samples.value_or(1));
  if (d.max_multisamples == 0)
    d.max_multisamples = 1;
  DEV_LOG("GL_MAX_TEXTURE_SIZE: {}", d.max_texture_size);
  DEV_LOG("GL_MAX_SAMPLES: {}", d.max_multisamples);

  DeviceFeatures& f = d.features;
  f.dual_source_blend =
      (!(disabled_features & FEATURE_MASK_DUAL_SOURCE_BLEND) && info.max_dual_source_draw_buffers >= 1 &&
       (info.gl_3_3 || info.arb_blend_func_extended || info.ext_blend_func_extended));
  f.framebuffer_fetch = (!(disabled_features & (FEATURE_MASK_FEEDBACK_LOOPS | FEATURE_MASK_FRAMEBUFFER_FETCH)) &&
                         (info.ext_shader_framebuffer_fetch || info.arm_shader_framebuffer_fetch));

  if (!(disabled_features & FEATURE_MASK_TEXTURE_BUFFERS))
  {
    const bool ssbo = (info.gl_4_3 || info.gles_3_1 || info.arb_shader_storage_buffer_object);
    const s32 blocks = ssbo ? info.max_fragment_shader_storage_blocks : 0;
    const s64 size = ssbo ? info.max_shader_storage_block_size : 0;
    DEV_LOG("GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS: {}", blocks);
    DEV_LOG("GL_MAX_SHADER_STORAGE_BLOCK_SIZE: {}", size);
    if (blocks > 0 && size >= 1024 * 1024)
    {
      f.texture_buffers_emulated_with_ssbo = true;
      f.supports_texture_buffers = true;
      INFO_LOG("Using shader storage buffers for VRAM writes.");
    }
    else
    {
      WARNING_LOG("Both texture buffers and SSBOs are not supported. Performance will suffer.");
    }
  }

  f.per_sample_shading = ((info.gl_4_0 || info.gles_3_2 || info.arb_sample_shading) && !vendor_id_intel &&
                          !vendor_id_amd && !is_shitty_mobile_driver);
  f.noperspective_interpolation = !info.gles;
  f.texture_copy_to_self = (!vendor_id_arm && !(disabled_features & FEATURE_MASK_TEXTURE_COPY_TO_SELF));
  f.feedback_loops = false;
  f.geometry_shaders = ((info.gles_3_2 || info.gl_3_2) && !(disabled_features & FEATURE_MASK_GEOMETRY_SHADERS));
  f.partial_msaa_resolve = true;
  f.memory_import = true;
  f.explicit_present = false;
  f.shader_cache = false;
  f.gpu_timing = (!info.gles || (info.ext_disjoint_timer_query && info.timer_query_entry_points));

  if (info.arb_get_program_binary || info.gles)
  {
    DEV_LOG("{} program binary formats supported by driver", info.num_program_binary_formats);
    f.pipeline_cache = (info.num_program_binary_formats > 0);
  }
  if (!f.pipeline_cache)
  {
    WARNING_LOG("Your GL driver does not support program binaries. Hopefully it has a built-in cache, otherwise "
                "startup will be slow due to compiling shaders.");
  }

  f.prefer_unused_textures = (is_shitty_mobile_driver || info.gles);
  f.raster_order_views = false;

  if (vendor_id_intel)
  {
    WARNING_LOG("Disabling async downloads with PBOs due to it being broken on Intel drivers.");
    d.disable_async_download = true;
  }

  return d;
}

bool OpenGLDevice::CheckFeatures(FeatureMask disabled_features)
{
  const DriverInfo info = ReadDriverInfo(m_gl_context->IsGLES());
  const FeatureDecision d = DecideFeatures(info, disabled_features);
  m_features = d.features;
  m_max_texture_size = d.max_texture_size;
  m_max_multisamples = d.max_multisamples;
  m_disable_pbo = d.disable_pbo_uploads;
  m_disable_async_download = d.disable_async_download;
  m_max_shader_storage_block_size = info.max_shader_storage_block_size;

  // The shader generator writes for what this context offers.
  ShaderGen::GLCapabilities caps;
  caps.gl_3_2 = GLAD_GL_VERSION_3_2;
  caps.gl_4_3 = GLAD_GL_VERSION_4_3;
  caps.gles_3_1 = GLAD_GL_ES_VERSION_3_1;
  caps.gles_3_2 = GLAD_GL_ES_VERSION_3_2;
  caps.arb_explicit_attrib_location = GLAD_GL_ARB_explicit_attrib_location;
  caps.arb_explicit_uniform_location = GLAD_GL_ARB_explicit_uniform_location;
  caps.arb_shading_language_420pack = GLAD_GL_ARB_shading_language_420pack;
  caps.arb_shader_storage_buffer_object = GLAD_GL_ARB_shader_storage_buffer_object;
  caps.ext_shader_framebuffer_fetch = GLAD_GL_EXT_shader_framebuffer_fetch;
  caps.arm_shader_framebuffer_fetch = GLAD_GL_ARM_shader_framebuffer_fetch;
  caps.ext_blend_func_extended = GLAD_GL_EXT_blend_func_extended;
  caps.arb_blend_func_extended = GLAD_GL_ARB_blend_func_extended;
  caps.vendor = info.vendor;
  caps.renderer = info.renderer;
  const char* glsl = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
  caps.shading_language_version = glsl ? std::optional<std::string>(glsl) : std::nullopt;
  ShaderGen::SetGLCapabilities(caps);
  return true;
}

bool OpenGLDevice::CreateBuffers()
{
  if (!(m_vertex_buffer = OpenGLStreamBuffer::Create(GL_ARRAY_BUFFER, VERTEX_BUFFER_SIZE)) ||
      !(m_index_buffer = OpenGLStreamBuffer::Create(GL_ELEMENT_ARRAY_BUFFER, INDEX_BUFFER_SIZE)) ||
      !(m_uniform_buffer = OpenGLStreamBuffer::Create(GL_UNIFORM_BUFFER, UNIFORM_BUFFER_SIZE)))
  {
    ERROR_LOG("Failed to create one or more device buffers.");
    return false;
  }

  GLint align = 1;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
  m_uniform_buffer_alignment = static_cast<u32>(std::max(align, 1));

  if (!m_disable_pbo)
  {
    m_texture_stream_buffer = OpenGLStreamBuffer::Create(GL_PIXEL_UNPACK_BUFFER, TEXTURE_STREAM_BUFFER_SIZE);
    if (!m_texture_stream_buffer)
    {
      ERROR_LOG("Failed to create texture stream buffer");
      return false;
    }

    // Left unbound between uploads, or direct uploads would read from it.
    m_texture_stream_buffer->Unbind();
  }

  glGetError();
  GLuint fbos[2];
  glGenFramebuffers(2, fbos);
  if (const GLenum err = glGetError(); err != GL_NO_ERROR)
  {
    ERROR_LOG("Failed to create framebuffers: {}", err);
    return false;
  }
  m_read_fbo_id = fbos[0];
  m_write_fbo_id = fbos[1];
  return true;
}

void OpenGLDevice::DestroyBuffers()
{
  if (m_write_fbo_id != 0)
    glDeleteFramebuffers(1, &m_write_fbo_id);
  if (m_read_fbo_id != 0)
    glDeleteFramebuffers(1, &m_read_fbo_id);
  m_write_fbo_id = 0;
  m_read_fbo_id = 0;
  m_texture_stream_buffer.reset();
  m_uniform_buffer.reset();
  m_index_buffer.reset();
  m_vertex_buffer.reset();
}

void OpenGLDevice::DestroyDevice()
{
  if (!m_gl_context)
    return;

  ClosePipelineCache();
  DestroyTimestampQueries();
  DestroyBuffers();

  // Anything the pipelines and textures left behind goes with the context.
  m_framebuffer_manager.Clear();
  for (auto& [key, item] : m_vao_cache)
    glDeleteVertexArrays(1, &item.vao_id);
  m_vao_cache.clear();
  for (auto& [key, item] : m_program_cache)
  {
    if (item.program_id != 0)
      glDeleteProgram(item.program_id);
  }
  m_program_cache.clear();

  m_gl_context->DoneCurrent();
  m_gl_context.reset();
}

void OpenGLDevice::DestroySurface()
{
  if (!m_gl_context)
    return;

  m_window_info.SetSurfaceless();
  if (!m_gl_context->ChangeSurface(m_window_info))
    ERROR_LOG("Failed to switch to surfaceless");
}

bool OpenGLDevice::UpdateWindow()
{
  Assert(m_gl_context);

  DestroySurface();

  if (!AcquireWindow(false))
    return false;

  if (!m_gl_context->ChangeSurface(m_window_info))
  {
    ERROR_LOG("Failed to change surface");
    return false;
  }

  m_window_info = m_gl_context->GetWindowInfo();

  if (HasSurface())
  {
    SetSwapInterval();
    RenderBlankFrame();
  }

  return true;
}

void OpenGLDevice::ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale)
{
  if (!HasSurface())
    return;

  m_window_info.scale = new_window_scale;
  if (static_cast<s32>(m_window_info.width) == new_window_width &&
      static_cast<s32>(m_window_info.height) == new_window_height)
  {
    return;
  }

  m_gl_context->ResizeSurface(static_cast<u32>(new_window_width), static_cast<u32>(new_window_height));
  m_window_info = m_gl_context->GetWindowInfo();
}

void OpenGLDevice::SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle)
{
  m_allow_present_throttle = allow_present_throttle;

  // No mailbox in GL.
  if (mode == GPUVSyncMode::Mailbox)
    mode = GPUVSyncMode::FIFO;

  if (m_vsync_mode == mode)
    return;

  m_vsync_mode = mode;
  SetSwapInterval();
}

void OpenGLDevice::SetSwapInterval()
{
  if (!HasSurface())
    return;

  s32 interval = (m_vsync_mode == GPUVSyncMode::FIFO || m_vsync_mode == GPUVSyncMode::RelaxedFIFO) ? 1 : 0;
  if (m_vsync_mode == GPUVSyncMode::RelaxedFIFO && m_gl_context->SupportsNegativeSwapInterval())
    interval = -1;

  GLint current_fbo = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &current_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);

  if (!m_gl_context->SetSwapInterval(interval))
    WARNING_LOG("Failed to set swap interval to {}", interval);

  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(current_fbo));
}

void OpenGLDevice::RenderBlankFrame()
{
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  static constexpr GLfloat black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glClearBufferfv(GL_COLOR, 0, black);
  ApplyColorMask(m_last_blend_state);
  glEnable(GL_SCISSOR_TEST);
  m_gl_context->SwapBuffers();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_current_fbo);
}

bool OpenGLDevice::BeginPresent(bool skip_present, u32 clear_color)
{
  if (skip_present)
    return false;

  if (!HasSurface())
  {
    // Without a surface (a frontend's context, offscreen) this is where a frame ends: its GPU time is measured here.
    if (m_gpu_timing_enabled)
      PopTimestampQuery();
    glFlush();
    if (m_gpu_timing_enabled)
      KickTimestampQuery();
    TrimTexturePool();
    return false;
  }

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  const std::array<float, 4> clear = RGBA8ToFloat(clear_color);
  glClearBufferfv(GL_COLOR, 0, clear.data());
  ApplyColorMask(m_last_blend_state);
  glEnable(GL_SCISSOR_TEST);

  m_current_fbo = 0;
  m_num_current_render_targets = 0;
  m_current_render_targets.fill(nullptr);
  m_current_depth_target = nullptr;

  const GSVector4i window_rc = GSVector4i(0, 0, m_window_info.width, m_window_info.height);
  m_last_viewport = window_rc;
  m_last_scissor = window_rc;
  UpdateViewport();
  UpdateScissor();
  return true;
}

void OpenGLDevice::EndPresent(bool explicit_present)
{
  if (m_gpu_timing_enabled)
    PopTimestampQuery();

  m_gl_context->SwapBuffers();

  if (m_gpu_timing_enabled)
    KickTimestampQuery();

  TrimTexturePool();
}

void OpenGLDevice::SubmitPresent()
{
  Panic("Not supported by this API.");
}

void OpenGLDevice::ReleaseThread()
{
  m_gl_context->DoneCurrent();
}

bool OpenGLDevice::AcquireThread()
{
  return m_gl_context->MakeCurrent();
}

void OpenGLDevice::CreateTimestampQueries()
{
  const bool gles = m_gl_context->IsGLES();
  const auto GenQueries = gles ? glad_glGenQueriesEXT : glad_glGenQueries;
  GenQueries(static_cast<GLsizei>(m_timestamp_queries.size()), m_timestamp_queries.data());
  // The first query begins at the next frame's start: one begun here, wherever in a frame timing was switched on,
  // can read as a time since an earlier epoch (llvmpipe gives the machine's uptime).
}

void OpenGLDevice::DestroyTimestampQueries()
{
  if (m_timestamp_queries[0] == 0)
    return;

  const bool gles = m_gl_context->IsGLES();
  const auto DeleteQueries = gles ? glad_glDeleteQueriesEXT : glad_glDeleteQueries;

  if (m_timestamp_query_started)
  {
    const auto EndQuery = gles ? glad_glEndQueryEXT : glad_glEndQuery;
    EndQuery(GL_TIME_ELAPSED);
  }

  DeleteQueries(static_cast<GLsizei>(m_timestamp_queries.size()), m_timestamp_queries.data());
  m_timestamp_queries.fill(0);
  m_read_timestamp_query = 0;
  m_write_timestamp_query = 0;
  m_waiting_timestamp_queries = 0;
  m_timestamp_query_started = false;
}

void OpenGLDevice::PopTimestampQuery()
{
  const bool gles = m_gl_context->IsGLES();

  if (gles)
  {
    GLint disjoint = 0;
    glGetIntegerv(GL_GPU_DISJOINT_EXT, &disjoint);
    if (disjoint)
    {
      VERBOSE_LOG("GPU timing disjoint, resetting.");
      if (m_timestamp_query_started)
        glEndQueryEXT(GL_TIME_ELAPSED);

      m_read_timestamp_query = 0;
      m_write_timestamp_query = 0;
      m_waiting_timestamp_queries = 0;
      m_timestamp_query_started = false;
    }
  }

  while (m_waiting_timestamp_queries > 0)
  {
    const auto GetQueryObjectiv = gles ? glad_glGetQueryObjectivEXT : glad_glGetQueryObjectiv;
    const auto GetQueryObjectui64v = gles ? glad_glGetQueryObjectui64vEXT : glad_glGetQueryObjectui64v;

    GLint available = 0;
    GetQueryObjectiv(m_timestamp_queries[m_read_timestamp_query], GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available)
      break;

    u64 result = 0;
    GetQueryObjectui64v(m_timestamp_queries[m_read_timestamp_query], GL_QUERY_RESULT, &result);
    m_accumulated_gpu_time += static_cast<float>(static_cast<double>(result) / 1000000.0);
    m_read_timestamp_query = (m_read_timestamp_query + 1) % NUM_TIMESTAMP_QUERIES;
    m_waiting_timestamp_queries--;
  }

  if (m_timestamp_query_started)
  {
    const auto EndQuery = gles ? glad_glEndQueryEXT : glad_glEndQuery;
    EndQuery(GL_TIME_ELAPSED);

    m_write_timestamp_query = (m_write_timestamp_query + 1) % NUM_TIMESTAMP_QUERIES;
    m_timestamp_query_started = false;
    m_waiting_timestamp_queries++;
  }
}

void OpenGLDevice::KickTimestampQuery()
{
  if (m_timestamp_query_started || m_waiting_timestamp_queries == NUM_TIMESTAMP_QUERIES)
    return;

  const auto BeginQuery = m_gl_context->IsGLES() ? glad_glBeginQueryEXT : glad_glBeginQuery;
  BeginQuery(GL_TIME_ELAPSED, m_timestamp_queries[m_write_timestamp_query]);
  m_timestamp_query_started = true;
}

bool OpenGLDevice::SetGPUTimingEnabled(bool enabled)
{
  if (m_gpu_timing_enabled == enabled)
    return true;
  if (!m_features.gpu_timing)
    return false;

  m_gpu_timing_enabled = enabled;
  if (m_gpu_timing_enabled)
    CreateTimestampQueries();
  else
    DestroyTimestampQueries();

  return true;
}

float OpenGLDevice::GetAndResetAccumulatedGPUTime()
{
  const float value = m_accumulated_gpu_time;
  m_accumulated_gpu_time = 0.0f;
  return value;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Draw state
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void OpenGLDevice::BindUpdateTextureUnit()
{
  GetInstance().SetActiveTexture(UPDATE_TEXTURE_UNIT);
}

void OpenGLDevice::ForgetFrontendChangedState()
{
  m_last_texture_unit = std::numeric_limits<u32>::max();
  m_last_samplers = {};
  m_current_pipeline = nullptr;
  m_last_vao = nullptr;
  m_last_program = 0;
}

void OpenGLDevice::SetActiveTexture(u32 slot)
{
  if (m_last_texture_unit != slot)
  {
    m_last_texture_unit = slot;
    glActiveTexture(GL_TEXTURE0 + slot);
  }
}

s32 OpenGLDevice::IsRenderTargetBound(const GPUTexture* tex) const
{
  for (u32 i = 0; i < m_num_current_render_targets; i++)
  {
    if (m_current_render_targets[i] == tex)
      return static_cast<s32>(i);
  }
  return -1;
}

GLuint OpenGLDevice::CreateFramebuffer(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds, u32 flags)
{
  OpenGLDevice& dev = GetInstance();

  glGetError();
  GLuint fbo_id;
  glGenFramebuffers(1, &fbo_id);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_id);

  for (u32 i = 0; i < num_rts; i++)
  {
    OpenGLTexture* rt = static_cast<OpenGLTexture*>(rts[i]);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, rt->GetGLTarget(), rt->GetGLId(), 0);
  }
  if (ds)
  {
    OpenGLTexture* dst = static_cast<OpenGLTexture*>(ds);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, dst->GetGLTarget(), dst->GetGLId(), 0);
  }

  static constexpr GLenum draw_buffers[MAX_RENDER_TARGETS] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                                              GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
  glDrawBuffers(static_cast<GLsizei>(num_rts), draw_buffers);

  if (glGetError() != GL_NO_ERROR || glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
  {
    ERROR_LOG("Failed to create GL framebuffer: {}", glGetError());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dev.m_current_fbo);
    glDeleteFramebuffers(1, &fbo_id);
    return 0;
  }

  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dev.m_current_fbo);
  return fbo_id;
}

void OpenGLDevice::DestroyFramebuffer(GLuint fbo)
{
  if (fbo != 0)
    glDeleteFramebuffers(1, &fbo);
}

void OpenGLDevice::SetRenderTargets(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds,
                                    GPUPipeline::RenderPassFlag flags)
{
  DebugAssert(num_rts <= MAX_RENDER_TARGETS);

  bool changed = (m_num_current_render_targets != num_rts || m_current_depth_target != ds);
  bool needs_ds_clear = (ds && ds->GetState() != GPUTexture::ContentState::Valid);
  bool needs_rt_clear = false;

  m_current_depth_target = static_cast<OpenGLTexture*>(ds);
  for (u32 i = 0; i < num_rts; i++)
  {
    OpenGLTexture* const rt = static_cast<OpenGLTexture*>(rts[i]);
    changed |= (m_current_render_targets[i] != rt);
    m_current_render_targets[i] = rt;
    needs_rt_clear |= (rt && rt->GetState() != GPUTexture::ContentState::Valid);
  }
  for (u32 i = num_rts; i < m_num_current_render_targets; i++)
    m_current_render_targets[i] = nullptr;
  m_num_current_render_targets = num_rts;

  if (changed)
  {
    GLuint fbo = 0;
    if (num_rts > 0 || ds)
    {
      // The flags mean nothing to GL: one framebuffer serves every flag combination.
      fbo = m_framebuffer_manager.Lookup(rts, num_rts, ds, 0);
      if (fbo == 0)
      {
        ERROR_LOG("Failed to get FBO for {} render targets", num_rts);
        m_current_fbo = 0;
        m_current_render_targets.fill(nullptr);
        m_num_current_render_targets = 0;
        m_current_depth_target = nullptr;
        return;
      }
    }

    s_stats.num_render_passes++;
    m_current_fbo = fbo;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  }

  if (needs_rt_clear)
  {
    for (u32 i = 0; i < num_rts; i++)
    {
      OpenGLTexture* const rt = static_cast<OpenGLTexture*>(rts[i]);
      if (rt && rt->GetState() != GPUTexture::ContentState::Valid)
        CommitRTClearInFB(rt, i);
    }
  }

  if (needs_ds_clear)
    CommitDSClearInFB(static_cast<OpenGLTexture*>(ds));
}

void OpenGLDevice::ClearRenderTarget(GPUTexture* t, u32 c)
{
  GPUDevice::ClearRenderTarget(t, c);
  if (const s32 idx = IsRenderTargetBound(t); idx >= 0)
    CommitRTClearInFB(static_cast<OpenGLTexture*>(t), static_cast<u32>(idx));
}

void OpenGLDevice::ClearDepth(GPUTexture* t, float d)
{
  GPUDevice::ClearDepth(t, d);
  if (m_current_depth_target == t)
    CommitDSClearInFB(static_cast<OpenGLTexture*>(t));
}

void OpenGLDevice::InvalidateRenderTarget(GPUTexture* t)
{
  GPUDevice::InvalidateRenderTarget(t);
  if (t->IsRenderTarget())
  {
    if (const s32 idx = IsRenderTargetBound(t); idx >= 0)
      CommitRTClearInFB(static_cast<OpenGLTexture*>(t), static_cast<u32>(idx));
  }
  else if (m_current_depth_target == t)
  {
    CommitDSClearInFB(static_cast<OpenGLTexture*>(t));
  }
}

void OpenGLDevice::CommitRTClearInFB(OpenGLTexture* tex, u32 idx)
{
  switch (tex->GetState())
  {
  case GPUTexture::ContentState::Invalidated:
  {
    if (glad_glInvalidateFramebuffer)
    {
      const GLenum attachment = GL_COLOR_ATTACHMENT0 + idx;
      glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &attachment);
    }
    tex->SetState(GPUTexture::ContentState::Valid);
  }
  break;

  case GPUTexture::ContentState::ClearPending:
  {
    const std::array<float, 4> color = tex->GetUNormClearColor();
    glDisable(GL_SCISSOR_TEST);
    if (m_last_blend_state.GetWriteMask() != 0xF)
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearBufferfv(GL_COLOR, static_cast<GLint>(idx), color.data());
    if (m_last_blend_state.GetWriteMask() != 0xF)
      ApplyColorMask(m_last_blend_state);
    glEnable(GL_SCISSOR_TEST);
    tex->SetState(GPUTexture::ContentState::Valid);
  }
  break;

  case GPUTexture::ContentState::Valid:
  default:
    break;
  }
}

void OpenGLDevice::CommitDSClearInFB(OpenGLTexture* tex)
{
  switch (tex->GetState())
  {
  case GPUTexture::ContentState::Invalidated:
  {
    if (glad_glInvalidateFramebuffer)
    {
      const GLenum attachment = GL_DEPTH_ATTACHMENT;
      glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &attachment);
    }
    tex->SetState(GPUTexture::ContentState::Valid);
  }
  break;

  case GPUTexture::ContentState::ClearPending:
  {
    const float depth = tex->GetClearDepth();
    glDisable(GL_SCISSOR_TEST);
    if (!m_last_depth_state.GetDepthWrite())
      glDepthMask(GL_TRUE);
    glClearBufferfv(GL_DEPTH, 0, &depth);
    if (!m_last_depth_state.GetDepthWrite())
      glDepthMask(GL_FALSE);
    glEnable(GL_SCISSOR_TEST);
    tex->SetState(GPUTexture::ContentState::Valid);
  }
  break;

  case GPUTexture::ContentState::Valid:
  default:
    break;
  }
}

void OpenGLDevice::ApplyRasterizationState(GPUPipeline::RasterizationState rs)
{
  if (m_last_rasterization_state == rs)
    return;

  const GPUPipeline::CullMode cull = rs.GetCullMode();
  if (cull == GPUPipeline::CullMode::None)
  {
    glDisable(GL_CULL_FACE);
  }
  else
  {
    glEnable(GL_CULL_FACE);
    glCullFace((cull == GPUPipeline::CullMode::Front) ? GL_FRONT : GL_BACK);
  }

  m_last_rasterization_state = rs;
}

void OpenGLDevice::ApplyDepthState(GPUPipeline::DepthState ds)
{
  if (m_last_depth_state == ds)
    return;

  (ds.GetDepthTest() != GPUPipeline::DepthFunc::Always || ds.GetDepthWrite()) ? glEnable(GL_DEPTH_TEST)
                                                                              : glDisable(GL_DEPTH_TEST);
  glDepthFunc(GetGLDepthFunc(ds.GetDepthTest()));
  if (m_last_depth_state.GetDepthWrite() != ds.GetDepthWrite())
    glDepthMask(ds.GetDepthWrite());

  m_last_depth_state = ds;
}

void OpenGLDevice::ApplyBlendState(GPUPipeline::BlendState bs)
{
  if (m_last_blend_state == bs)
    return;

  if (bs.GetEnable() != m_last_blend_state.GetEnable())
    bs.GetEnable() ? glEnable(GL_BLEND) : glDisable(GL_BLEND);

  if (bs.GetEnable())
  {
    if (bs.GetSrcBlend() != m_last_blend_state.GetSrcBlend() || bs.GetDstBlend() != m_last_blend_state.GetDstBlend() ||
        bs.GetSrcAlphaBlend() != m_last_blend_state.GetSrcAlphaBlend() ||
        bs.GetDstAlphaBlend() != m_last_blend_state.GetDstAlphaBlend())
    {
      glBlendFuncSeparate(GetGLBlendFunc(bs.GetSrcBlend()), GetGLBlendFunc(bs.GetDstBlend()),
                          GetGLBlendFunc(bs.GetSrcAlphaBlend()), GetGLBlendFunc(bs.GetDstAlphaBlend()));
    }

    if (bs.GetBlendOp() != m_last_blend_state.GetBlendOp() ||
        bs.GetAlphaBlendOp() != m_last_blend_state.GetAlphaBlendOp())
    {
      glBlendEquationSeparate(GetGLBlendOp(bs.GetBlendOp()), GetGLBlendOp(bs.GetAlphaBlendOp()));
    }

    if (bs.GetConstant() != m_last_blend_state.GetConstant())
    {
      const std::array<float, 4> cf = bs.GetConstantFloat4();
      glBlendColor(cf[0], cf[1], cf[2], cf[3]);
    }
  }
  else
  {
    // GL keeps the old factors, operations and constant while blending is off; so does the mirror.
    const u32 write_mask = bs.GetWriteMask();
    bs = m_last_blend_state;
    bs.SetEnable(false);
    bs.SetWriteMask(write_mask);
  }

  if (bs.GetWriteMask() != m_last_blend_state.GetWriteMask())
    ApplyColorMask(bs);

  m_last_blend_state = bs;
}

void OpenGLDevice::SetPipeline(GPUPipeline* pipeline)
{
  if (m_current_pipeline == pipeline)
    return;

  OpenGLPipeline* const P = static_cast<OpenGLPipeline*>(pipeline);
  m_current_pipeline = P;

  ApplyRasterizationState(P->GetRasterizationState());
  ApplyDepthState(P->GetDepthState());
  ApplyBlendState(P->GetBlendState());

  if (m_last_vao != &(*P->GetVAO()))
  {
    m_last_vao = &(*P->GetVAO());
    glBindVertexArray(P->GetVAO()->second.vao_id);
  }
  if (m_last_program != P->GetProgram())
  {
    m_last_program = P->GetProgram();
    glUseProgram(P->GetProgram());
  }
}

void OpenGLDevice::SetTextureSampler(u32 slot, GPUTexture* texture, GPUSampler* sampler)
{
  DebugAssert(slot < MAX_TEXTURE_SAMPLERS);
  auto& sl = m_last_samplers[slot];

  GLuint gl_tex = 0;
  GLenum target = GL_TEXTURE_2D;
  if (texture)
  {
    OpenGLTexture* T = static_cast<OpenGLTexture*>(texture);
    T->CommitClear();
    gl_tex = T->GetGLId();
    target = T->GetGLTarget();
  }

  if (sl.first != gl_tex)
  {
    sl.first = gl_tex;
    SetActiveTexture(slot);
    glBindTexture(target, gl_tex);
  }

  const GLuint gl_sampler = sampler ? static_cast<OpenGLSampler*>(sampler)->GetID() : 0;
  if (sl.second != gl_sampler)
  {
    sl.second = gl_sampler;
    glBindSampler(slot, gl_sampler);
  }
}

void OpenGLDevice::SetTextureBuffer(u32 slot, GPUTextureBuffer* buffer)
{
  const OpenGLTextureBuffer* B = static_cast<const OpenGLTextureBuffer*>(buffer);
  if (m_features.texture_buffers_emulated_with_ssbo)
  {
    const GLuint id = B ? B->GetBuffer()->GetGLBufferId() : 0;
    if (m_last_ssbo != id)
    {
      m_last_ssbo = id;
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, slot, id);
    }
  }
  else
  {
    const GLuint id = B ? B->GetTextureId() : 0;
    auto& sl = m_last_samplers[slot];
    if (sl.first != id)
    {
      sl.first = id;
      SetActiveTexture(slot);
      glBindTexture(GL_TEXTURE_BUFFER, id);
    }
  }
}

void OpenGLDevice::UnbindTexture(GLuint id)
{
  for (u32 slot = 0; slot < MAX_TEXTURE_SAMPLERS; slot++)
  {
    auto& ss = m_last_samplers[slot];
    if (ss.first == id)
    {
      ss.first = 0;
      SetActiveTexture(slot);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
  }
}

void OpenGLDevice::UnbindTexture(OpenGLTexture* tex)
{
  UnbindTexture(tex->GetGLId());
  if (tex->IsDepthStencil())
  {
    if (m_current_depth_target == tex)
    {
      WARNING_LOG("Unbinding current DS");
      SetRenderTargets(nullptr, 0, nullptr);
    }

    m_framebuffer_manager.RemoveDSReferences(tex);
  }
  else if (tex->IsRenderTarget())
  {
    if (IsRenderTargetBound(tex) >= 0)
    {
      WARNING_LOG("Unbinding current RT");
      SetRenderTargets(nullptr, 0, m_current_depth_target);
    }

    m_framebuffer_manager.RemoveRTReferences(tex);
  }
}

void OpenGLDevice::UnbindSampler(GLuint id)
{
  for (u32 slot = 0; slot < MAX_TEXTURE_SAMPLERS; slot++)
  {
    auto& ss = m_last_samplers[slot];
    if (ss.second == id)
    {
      ss.second = 0;
      glBindSampler(slot, 0);
    }
  }
}

void OpenGLDevice::UnbindSSBO(GLuint id)
{
  if (m_last_ssbo != id)
    return;

  m_last_ssbo = 0;
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
}

void OpenGLDevice::UnbindPipeline(const OpenGLPipeline* pl)
{
  if (m_current_pipeline != pl)
    return;

  m_current_pipeline = nullptr;
  m_last_program = 0;
  glUseProgram(0);
}

void OpenGLDevice::SetViewport(const GSVector4i rc)
{
  if (m_last_viewport == rc)
    return;

  m_last_viewport = rc;
  UpdateViewport();
}

void OpenGLDevice::SetScissor(const GSVector4i rc)
{
  if (m_last_scissor == rc)
    return;

  m_last_scissor = rc;
  UpdateScissor();
}

void OpenGLDevice::UpdateViewport()
{
  glViewport(m_last_viewport.left, m_last_viewport.top, m_last_viewport.width(), m_last_viewport.height());
}

void OpenGLDevice::UpdateScissor()
{
  glScissor(m_last_scissor.left, m_last_scissor.top, m_last_scissor.width(), m_last_scissor.height());
}

void OpenGLDevice::MapVertexBuffer(u32 vertex_size, u32 vertex_count, void** map_ptr, u32* map_space,
                                   u32* map_base_vertex)
{
  const OpenGLStreamBuffer::MappingResult res = m_vertex_buffer->Map(vertex_size, vertex_size * vertex_count);
  *map_ptr = res.pointer;
  *map_space = res.space_aligned;
  *map_base_vertex = res.index_aligned;
}

void OpenGLDevice::UnmapVertexBuffer(u32 vertex_size, u32 vertex_count)
{
  const u32 size = vertex_size * vertex_count;
  s_stats.buffer_streamed += size;
  m_vertex_buffer->Unmap(size);
}

void OpenGLDevice::MapIndexBuffer(u32 index_count, u16** map_ptr, u32* map_space, u32* map_base_index)
{
  const OpenGLStreamBuffer::MappingResult res = m_index_buffer->Map(sizeof(u16), sizeof(u16) * index_count);
  *map_ptr = static_cast<u16*>(res.pointer);
  *map_space = res.space_aligned;
  *map_base_index = res.index_aligned;
}

void OpenGLDevice::UnmapIndexBuffer(u32 used_index_count)
{
  const u32 size = sizeof(u16) * used_index_count;
  s_stats.buffer_streamed += size;
  m_index_buffer->Unmap(size);
}

void OpenGLDevice::PushUniformBuffer(const void* data, u32 data_size)
{
  const OpenGLStreamBuffer::MappingResult res = m_uniform_buffer->Map(m_uniform_buffer_alignment, data_size);
  std::memcpy(res.pointer, data, data_size);
  m_uniform_buffer->Unmap(data_size);
  s_stats.buffer_streamed += data_size;
  glBindBufferRange(GL_UNIFORM_BUFFER, 0, m_uniform_buffer->GetGLBufferId(), res.buffer_offset, data_size);
}

void* OpenGLDevice::MapUniformBuffer(u32 size)
{
  const OpenGLStreamBuffer::MappingResult res = m_uniform_buffer->Map(m_uniform_buffer_alignment, size);
  return res.pointer;
}

void OpenGLDevice::UnmapUniformBuffer(u32 size)
{
  const u32 pos = m_uniform_buffer->Unmap(size);
  s_stats.buffer_streamed += size;
  glBindBufferRange(GL_UNIFORM_BUFFER, 0, m_uniform_buffer->GetGLBufferId(), pos, size);
}

void OpenGLDevice::BindVertexBuffersForDraw(u32 base_vertex)
{
  const OpenGLPipeline::VertexArrayCacheKey& va = m_last_vao->first;
  for (u32 i = 0; i < va.num_vertex_attributes; i++)
  {
    glBindVertexBuffer(i, m_vertex_buffer->GetGLBufferId(),
                       base_vertex * va.vertex_attribute_stride + va.vertex_attributes[i].GetOffset(),
                       va.vertex_attribute_stride);
  }
}

void OpenGLDevice::Draw(u32 vertex_count, u32 base_vertex)
{
  s_stats.num_draws++;
  glDrawArrays(m_current_pipeline->GetTopology(), static_cast<GLint>(base_vertex), static_cast<GLsizei>(vertex_count));
}

void OpenGLDevice::DrawIndexed(u32 index_count, u32 base_index, u32 base_vertex)
{
  s_stats.num_draws++;

  const void* indices = reinterpret_cast<const void*>(static_cast<uintptr_t>(base_index) * sizeof(u16));
  if (glad_glDrawElementsBaseVertex)
  {
    glDrawElementsBaseVertex(m_current_pipeline->GetTopology(), static_cast<GLsizei>(index_count), GL_UNSIGNED_SHORT,
                             indices, static_cast<GLint>(base_vertex));
    return;
  }

  BindVertexBuffersForDraw(base_vertex);
  glDrawElements(m_current_pipeline->GetTopology(), static_cast<GLsizei>(index_count), GL_UNSIGNED_SHORT, indices);
}

void OpenGLDevice::DrawIndexedWithBarrier(u32 index_count, u32 base_index, u32 base_vertex, DrawBarrier type)
{
  Panic("Barriers are not supported");
}

void OpenGLDevice::RestoreFramebufferAfterBlit()
{
  if (m_current_fbo != 0)
  {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_current_fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  else
  {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}
