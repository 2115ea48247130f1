#pragma once

#include "common/types.h"

#include "util/gpu_device/window_info.h"

#include <functional>
#include <memory>
#include <span>
#include <string_view>

class Error;

// An OpenGL or OpenGL ES context the OpenGL device renders through: made here over EGL, or the frontend's own
// context when it installs a factory.
class OpenGLContext
{
public:
  struct Version
  {
    enum Profile : int
    {
      NoProfile = 0,
      Core = 1,
      ES = 2,
    };

    int profile;
    int major;
    int minor;
  };

  using HostContextFactory = std::function<std::unique_ptr<OpenGLContext>(const WindowInfo& wi, Error* error)>;

  explicit OpenGLContext(const WindowInfo& wi);
  virtual ~OpenGLContext();

  ALWAYS_INLINE const WindowInfo& GetWindowInfo() const { return m_wi; }
  ALWAYS_INLINE const Version& GetVersion() const { return m_version; }
  ALWAYS_INLINE bool IsGLES() const { return (m_version.profile == Version::ES); }

  virtual void* GetProcAddress(const char* name) = 0;
  virtual bool ChangeSurface(const WindowInfo& new_wi) = 0;
  virtual void ResizeSurface(u32 new_surface_width = 0, u32 new_surface_height = 0) = 0;
  virtual bool SwapBuffers() = 0;
  virtual bool IsCurrent() const = 0;
  virtual bool MakeCurrent() = 0;
  virtual bool DoneCurrent() = 0;
  virtual bool SupportsNegativeSwapInterval() const = 0;
  virtual bool SetSwapInterval(s32 interval) = 0;
  virtual std::unique_ptr<OpenGLContext> CreateSharedContext(const WindowInfo& wi, Error* error) = 0;

  // Installed by the frontend while it lends its own context; an empty factory removes it.
  static void SetHostContextFactory(HostContextFactory factory);

  // The host's context when a factory is installed, else one of our own; entry points loaded, quirks applied.
  static std::unique_ptr<OpenGLContext> Create(const WindowInfo& wi, Error* error);

  // The versions tried, in order: desktop first unless "PREFER_GLES_CONTEXT" is "1".
  static std::span<const Version> GetVersionList();

  // Clears the loader's flags of extensions the driver named by these strings gets wrong.
  static void ApplyDriverQuirks(std::string_view vendor, std::string_view renderer, std::string_view version);

protected:
  WindowInfo m_wi;
  Version m_version = {};
};
