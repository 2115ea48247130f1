/*
 * Negotiates an OpenGL context with the frontend and copies each displayed picture into the
 * frontend's framebuffer. Setup sends a request record, into which the frontend writes its
 * function pointers, and installs a factory that wraps the frontend's context for the OpenGL
 * device. For each frame BeginFrame comes before the core's drawing and RenderFrame after it. The
 * frame texture and framebuffer object are kept between frames, and DestroyFrameResources must
 * release them while the device and context still exist.
 */
#include "libretro/libretro_opengl.h"

#include "common/error.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/opengl/opengl_context.h"
#include "util/gpu_device/opengl/opengl_device.h"
#include "util/gpu_device/opengl/opengl_loader.h"
#include "util/gpu_device/opengl/opengl_texture.h"

#include "core/gpu/gpu.h"

#include "libretro/libretro_crosshair.h"

#include <cstring>
#include <memory>

LOG_CHANNEL(LibretroOpenGL);

namespace
{
// The frontend's context as the OpenGL device sees it: the frontend makes it current and presents it.
class LibretroOpenGLContext final : public OpenGLContext
{
public:
  LibretroOpenGLContext(const WindowInfo& wi, retro_hw_get_proc_address_t get_proc_address, unsigned context_type)
      : OpenGLContext(wi), m_get_proc_address(get_proc_address)
  {
    // These versions mirror what FillRecord asks for; the two must change together. The
    // compatibility case is described as 3.0 without a profile, although its record names no
    // version.
    switch (context_type)
    {
    case RETRO_HW_CONTEXT_OPENGLES3:
      m_version = Version{Version::ES, 3, 0};
      break;
    case RETRO_HW_CONTEXT_OPENGL_CORE:
      m_version = Version{Version::Core, 3, 3};
      break;
    default:
      m_version = Version{Version::NoProfile, 3, 0};
      break;
    }
  }

  void* GetProcAddress(const char* name) override
  {
    return m_get_proc_address ? reinterpret_cast<void*>(m_get_proc_address(name)) : nullptr;
  }
  bool ChangeSurface(const WindowInfo& new_wi) override
  {
    // Only the window description is stored, as the surface belongs to the frontend.
    m_wi = new_wi;
    return true;
  }
  void ResizeSurface(u32 new_surface_width, u32 new_surface_height) override {}
  // Presenting and making current are the frontend's work, so these calls report success without
  // doing anything; a failure here would look like a broken context to the device.
  bool SwapBuffers() override { return true; }
  bool IsCurrent() const override { return true; }
  bool MakeCurrent() override { return true; }
  bool DoneCurrent() override { return true; }
  bool SupportsNegativeSwapInterval() const override { return false; }
  bool SetSwapInterval(s32 interval) override { return true; }
  std::unique_ptr<OpenGLContext> CreateSharedContext(const WindowInfo& wi, Error* error) override { return {}; }

private:
  retro_hw_get_proc_address_t m_get_proc_address;
};

// Static because it is used long after Setup: the factory reads get_proc_address from it, and
// RenderFrame calls get_current_framebuffer through it.
retro_hw_render_callback s_hw_render;
std::unique_ptr<GPUTexture> s_frame_texture;
GLuint s_frame_fbo = 0;
} // namespace

static void FillRecord(unsigned context_type, retro_hw_context_reset_t reset, retro_hw_context_reset_t destroy)
{
  // Clears what an earlier, refused request left behind, including fields not set below.
  std::memset(&s_hw_render, 0, sizeof(s_hw_render));
  s_hw_render.context_type = static_cast<retro_hw_context_type>(context_type);
  s_hw_render.context_reset = reset;
  s_hw_render.context_destroy = destroy;
  s_hw_render.bottom_left_origin = true;
  // A compatibility context carries no version: the frontend makes its default desktop context, which is 3.0 or
  // newer wherever the OpenGL device can run.
  s_hw_render.version_major = (context_type == RETRO_HW_CONTEXT_OPENGL) ? 0 : 3;
  s_hw_render.version_minor = (context_type == RETRO_HW_CONTEXT_OPENGL_CORE) ? 3 : 0;
}

bool LibretroOpenGL::Setup(retro_environment_t env, retro_hw_context_reset_t reset, retro_hw_context_reset_t destroy)
{
  // A refused request leaves "none", which asks for the desktop context like a frontend without a preference.
  unsigned preferred = RETRO_HW_CONTEXT_NONE;
  env(RETRO_ENVIRONMENT_GET_PREFERRED_HW_RENDER, &preferred);
  // Relies on the order of the libretro enumeration, where the values after OPENGLES_VERSION are
  // other APIs such as Vulkan and Direct3D. OpenGL ES 2 is refused because the lowest ES version
  // used here is 3.0.
  if (preferred > RETRO_HW_CONTEXT_OPENGLES_VERSION || preferred == RETRO_HW_CONTEXT_OPENGLES2)
    return false;

  // A frontend whose own drawing is legacy OpenGL (RetroArch's "gl" driver: its on-screen font is a luminance-alpha
  // texture, which a core profile refuses, so its video driver fails to start) gets a compatibility context.
  unsigned type = RETRO_HW_CONTEXT_OPENGL_CORE;
  if (preferred == RETRO_HW_CONTEXT_OPENGLES3 || preferred == RETRO_HW_CONTEXT_OPENGLES_VERSION)
    type = RETRO_HW_CONTEXT_OPENGLES3;
  else if (preferred == RETRO_HW_CONTEXT_OPENGL)
    type = RETRO_HW_CONTEXT_OPENGL;
  // Sharing applies to a context that is being set up, so the request has to precede
  // SET_HW_RENDER. The answer is ignored: a refusal does not stop the setup.
  env(RETRO_ENVIRONMENT_SET_HW_SHARED_CONTEXT, nullptr);

  FillRecord(type, reset, destroy);
  if (!env(RETRO_ENVIRONMENT_SET_HW_RENDER, &s_hw_render))
  {
    // ES was already the first choice, so a second attempt would repeat the same request.
    if (type == RETRO_HW_CONTEXT_OPENGLES3)
      return false;
    type = RETRO_HW_CONTEXT_OPENGLES3;
    FillRecord(type, reset, destroy);
    if (!env(RETRO_ENVIRONMENT_SET_HW_RENDER, &s_hw_render))
      return false;
  }

  // `type` is captured by value because the factory outlives this call. The function pointer is
  // read from the record only when a context is made, not when the factory is installed.
  OpenGLContext::SetHostContextFactory(
      [type](const WindowInfo& wi, Error* error) -> std::unique_ptr<OpenGLContext>
      { return std::make_unique<LibretroOpenGLContext>(wi, s_hw_render.get_proc_address, type); });
  return true;
}

void LibretroOpenGL::Shutdown()
{
  // Only removes the factory; the frame texture and framebuffer object are left to
  // DestroyFrameResources.
  OpenGLContext::SetHostContextFactory({});
}

void LibretroOpenGL::DestroyFrameResources()
{
  if (s_frame_texture)
    g_gpu_device->RecycleTexture(std::move(s_frame_texture));
  if (s_frame_fbo != 0)
  {
    glDeleteFramebuffers(1, &s_frame_fbo);
    s_frame_fbo = 0;
  }
}

void LibretroOpenGL::BeginFrame()
{
  // The API test protects the cast below, which is valid only for an OpenGL device.
  if (g_gpu_device &&
      (g_gpu_device->GetRenderAPI() == RenderAPI::OpenGL || g_gpu_device->GetRenderAPI() == RenderAPI::OpenGLES))
    static_cast<OpenGLDevice*>(g_gpu_device.get())->ForgetFrontendChangedState();
}

bool LibretroOpenGL::RenderFrame(unsigned* width, unsigned* height)
{
  // The view's size is signed, so it is clamped before the cast: -1 would otherwise become
  // 4294967295. Without a display texture both sizes are 0, and the caller receives them along
  // with false.
  const u32 w = g_gpu->display_texture ? static_cast<u32>(std::max(g_gpu->display_view.width, 0)) : 0;
  const u32 h = g_gpu->display_texture ? static_cast<u32>(std::max(g_gpu->display_view.height, 0)) : 0;
  *width = w;
  *height = h;
  if (w == 0 || h == 0)
    return false;

  // The texture is replaced only when the picture changes size, for example from 320x240 to
  // 640x480; otherwise it serves again.
  if (s_frame_texture && (s_frame_texture->GetWidth() != w || s_frame_texture->GetHeight() != h))
    g_gpu_device->RecycleTexture(std::move(s_frame_texture));
  if (!s_frame_texture)
  {
    s_frame_texture =
        g_gpu_device->FetchTexture(w, h, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    if (!s_frame_texture)
    {
      ERROR_LOG("Failed to create a {}x{} frame texture.", w, h);
      return false;
    }
  }

  if (!g_gpu->RenderDisplayAtInternalResolution(s_frame_texture.get(), true))
    return false;
  // Drawn after the display and before the copy, so that the crosshairs lie on top of the picture
  // and reach the frontend.
  LibretroCrosshair::Draw(s_frame_texture.get());

  if (s_frame_fbo == 0)
    glGenFramebuffers(1, &s_frame_fbo);

  // The copy changes both framebuffer bindings and the scissor test behind the device's back, so
  // they are saved here and put back afterwards.
  GLint old_read_fbo = 0, old_draw_fbo = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &old_read_fbo);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &old_draw_fbo);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);

  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_frame_fbo);
  // Attached anew for each frame, since the texture may have been replaced while the framebuffer
  // object stayed.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         static_cast<OpenGLTexture*>(s_frame_texture.get())->GetGLId(), 0);
  // Asked for at each frame, because the frontend may hand out a different framebuffer from one
  // frame to the next.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s_hw_render.get_current_framebuffer()));
  // A blit is clipped by the scissor rectangle, so a test left on by earlier drawing could cut off
  // part of the picture.
  glDisable(GL_SCISSOR_TEST);
  // Copied as it stands: the record tells the frontend that the picture starts at the bottom left.
  glBlitFramebuffer(0, 0, static_cast<GLint>(w), static_cast<GLint>(h), 0, 0, static_cast<GLint>(w),
                    static_cast<GLint>(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  if (scissor)
    glEnable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(old_read_fbo));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(old_draw_fbo));
  return true;
}
