/*
 * Creates OpenGL and OpenGL ES contexts through EGL on Mesa's surfaceless platform, so rendering
 * needs no window. Creation opens the display, tries versions in the caller's order and makes the
 * first one that works current. A shared context follows the same steps but reuses the parent's
 * version and is left for its user to make current. The API binding and the current context belong
 * to the calling thread, so each thread has to make its own context current.
 */
#include "util/gpu_device/opengl/opengl_context_egl.h"

#include "common/error.h"
#include "common/log.h"

#include <EGL/eglext.h>

#include <array>

LOG_CHANNEL(OpenGLContext);

OpenGLContextEGL::OpenGLContextEGL(const WindowInfo& wi) : OpenGLContext(wi) {}

OpenGLContextEGL::~OpenGLContextEGL()
{
  // The display is also reset to this value when initialization fails, so a half-opened object has
  // nothing to release.
  if (m_display == EGL_NO_DISPLAY)
    return;

  if (m_context != EGL_NO_CONTEXT)
  {
    // EGL puts off destroying a context that is still current, so it is released from this thread
    // first.
    if (eglGetCurrentContext() == m_context)
      eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_display, m_context);
  }

  // The display is not terminated: every context of the process shares it, and terminating is not counted.
}

// Returns a context that is already current, or null with error filled in.
std::unique_ptr<OpenGLContext> OpenGLContextEGL::Create(const WindowInfo& wi, std::span<const Version> versions,
                                                        Error* error)
{
  if (!wi.IsSurfaceless())
  {
    Error::SetStringView(error, "Only surfaceless windows are supported by the EGL context.");
    return {};
  }

  std::unique_ptr<OpenGLContextEGL> context = std::make_unique<OpenGLContextEGL>(wi);
  if (!context->OpenDisplay(error))
    return {};

  for (const Version& version : versions)
  {
    // A failed attempt just moves on to the next version, with no error reported until the list is
    // exhausted.
    if (context->CreateContext(version, EGL_NO_CONTEXT))
    {
      // Failure here ends the search: the version was accepted, so older ones are not tried.
      // Returning destroys the context just created.
      if (!context->MakeCurrent())
      {
        Error::SetStringFmt(error, "eglMakeCurrent() failed: 0x{:X}", eglGetError());
        return {};
      }
      return context;
    }
  }

  Error::SetStringView(error, "Failed to create any context versions.");
  return {};
}

// Sets m_display only for the success case. Calling it for a second context is fine, because EGL
// returns the same display for the same arguments and initializing it again has no further effect.
bool OpenGLContextEGL::OpenDisplay(Error* error)
{
  m_display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (m_display == EGL_NO_DISPLAY)
  {
    Error::SetStringFmt(error, "eglGetPlatformDisplay() failed: 0x{:X}", eglGetError());
    return false;
  }

  EGLint major = 0, minor = 0;
  if (!eglInitialize(m_display, &major, &minor))
  {
    Error::SetStringFmt(error, "eglInitialize() failed: 0x{:X}", eglGetError());
    // Cleared after eglGetError() has been read, so that the destructor makes no calls on an
    // uninitialized display.
    m_display = EGL_NO_DISPLAY;
    return false;
  }

  DEV_LOG("EGL version {}.{}", major, minor);
  return true;
}

// Makes one attempt at exactly one version and reports failure only by returning false; the caller
// supplies the message. Members are assigned at the very end, so a failed attempt leaves the
// object ready for another.
bool OpenGLContextEGL::CreateContext(const Version& version, EGLContext share_context)
{
  if (version.profile == Version::NoProfile)
    return false;

  const bool es = (version.profile == Version::ES);
  // eglCreateContext() makes a context for whichever API is bound to the thread, so this decides
  // between desktop GL and ES and must come first.
  if (!eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API))
    return false;

  const std::array<EGLint, 7> config_attribs = {EGL_RENDERABLE_TYPE,
                                                es ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT,
                                                EGL_SURFACE_TYPE,
                                                EGL_PBUFFER_BIT,
                                                EGL_NONE,
                                                EGL_NONE,
                                                EGL_NONE};
  EGLint num_configs = 0;
  EGLConfig config = nullptr;
  // The call can succeed and still match nothing, so the count is checked too. Only the first
  // match is requested.
  if (!eglChooseConfig(m_display, config_attribs.data(), &config, 1, &num_configs) || num_configs == 0)
    return false;

  // The list ends at the first EGL_NONE. ES stops at slot 4; desktop GL fills slots 4 and 5 with
  // the core profile request and ends at slot 6.
  std::array<EGLint, 7> context_attribs = {
      EGL_CONTEXT_MAJOR_VERSION, version.major, EGL_CONTEXT_MINOR_VERSION, version.minor, EGL_NONE, EGL_NONE, EGL_NONE};
  if (!es)
  {
    context_attribs[4] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
    context_attribs[5] = EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT;
  }

  const EGLContext context = eglCreateContext(m_display, config, share_context, context_attribs.data());
  if (context == EGL_NO_CONTEXT)
    return false;

  m_config = config;
  m_context = context;
  m_version = version;
  return true;
}

// EGL may return a non-null pointer even for a function the driver lacks, so the version and
// extension flags must decide whether it can be called.
void* OpenGLContextEGL::GetProcAddress(const char* name)
{
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

bool OpenGLContextEGL::ChangeSurface(const WindowInfo& new_wi)
{
  // Only surfaceless windows exist here, and a surfaceless context needs nothing changed.
  if (!new_wi.IsSurfaceless())
    return false;

  m_wi = new_wi;
  return true;
}

// Only records the size; no EGL object changes.
void OpenGLContextEGL::ResizeSurface(u32 new_surface_width, u32 new_surface_height)
{
  m_wi.width = new_surface_width;
  m_wi.height = new_surface_height;
}

bool OpenGLContextEGL::SwapBuffers()
{
  // Nothing is shown without a surface.
  if (m_surface == EGL_NO_SURFACE)
    return true;

  return eglSwapBuffers(m_display, m_surface);
}

bool OpenGLContextEGL::IsCurrent() const
{
  return (m_context != EGL_NO_CONTEXT && eglGetCurrentContext() == m_context);
}

// Binds the API again because the calling thread may differ from the one that created the context,
// or may have used the other API since.
bool OpenGLContextEGL::MakeCurrent()
{
  if (!eglBindAPI(IsGLES() ? EGL_OPENGL_ES_API : EGL_OPENGL_API))
    return false;
  return eglMakeCurrent(m_display, m_surface, m_surface, m_context);
}

bool OpenGLContextEGL::DoneCurrent()
{
  return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool OpenGLContextEGL::SupportsNegativeSwapInterval() const
{
  return false;
}

// Negative intervals are refused before reaching EGL, in line with SupportsNegativeSwapInterval().
// EGL applies the interval to the surface bound to the current context, so the context must be
// current first.
bool OpenGLContextEGL::SetSwapInterval(s32 interval)
{
  if (interval < 0)
    return false;
  return eglSwapInterval(m_display, interval);
}

// Passing m_context as the share context lets both use the same objects, such as textures and
// buffers. This bypasses OpenGLContext::Create(), so the loaded entry points and quirk flags stay
// as they are.
std::unique_ptr<OpenGLContext> OpenGLContextEGL::CreateSharedContext(const WindowInfo& wi, Error* error)
{
  std::unique_ptr<OpenGLContextEGL> context = std::make_unique<OpenGLContextEGL>(wi);
  if (!context->OpenDisplay(error))
    return {};

  // Made with this context's version and left not current.
  if (!context->CreateContext(m_version, m_context))
  {
    Error::SetStringFmt(error, "eglCreateContext() failed: 0x{:X}", eglGetError());
    return {};
  }

  return context;
}
