#pragma once

#include "util/gpu_device/opengl/opengl_context.h"

#include <EGL/egl.h>

// A context of our own through EGL, in place of the platform context the frontend would otherwise lend. Windows
// here are surfaceless: the context is made on Mesa's surfaceless platform and made current without a surface.
class OpenGLContextEGL final : public OpenGLContext
{
public:
  explicit OpenGLContextEGL(const WindowInfo& wi);
  ~OpenGLContextEGL() override;

  // Tries the versions in order; the first that works is the context's version.
  static std::unique_ptr<OpenGLContext> Create(const WindowInfo& wi, std::span<const Version> versions, Error* error);

  void* GetProcAddress(const char* name) override;
  bool ChangeSurface(const WindowInfo& new_wi) override;
  void ResizeSurface(u32 new_surface_width = 0, u32 new_surface_height = 0) override;
  bool SwapBuffers() override;
  bool IsCurrent() const override;
  bool MakeCurrent() override;
  bool DoneCurrent() override;
  bool SupportsNegativeSwapInterval() const override;
  bool SetSwapInterval(s32 interval) override;
  std::unique_ptr<OpenGLContext> CreateSharedContext(const WindowInfo& wi, Error* error) override;

private:
  bool OpenDisplay(Error* error);
  bool CreateContext(const Version& version, EGLContext share_context);

  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLConfig m_config = nullptr;
  EGLContext m_context = EGL_NO_CONTEXT;
  EGLSurface m_surface = EGL_NO_SURFACE;
};
