/*
 * Supports OpenGL tests in three ways: checking that a software driver is installed, standing in
 * for a context owned by someone else, and observing what the driver is told or reports. The call
 * counter swaps glad's global function pointers for wrappers that record a call and pass it on.
 * Its order is fixed: load the context, call Install(), run the code, then read Count() or
 * PixelStores(), with Reset() between phases. The records are shared and unlocked, so counted
 * calls must not run on several threads at once.
 */
#pragma once

#include "common/log.h"

#include "util/gpu_device/opengl/opengl_context.h"
#include "util/gpu_device/opengl/opengl_loader.h"

#include "support/log_failure_watcher.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// OpenGL tests run on llvmpipe through EGL's surfaceless platform. On a machine set up by scripts/setup-deps it is
// there: a missing driver fails the test with the package that brings it.
inline ::testing::AssertionResult HasLlvmpipeThroughEGL()
{
  // Either of these files is enough. Only their presence is checked; no driver is loaded and no
  // context is made, so creation can still fail later.
  static constexpr const char* dri_paths[] = {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                              "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"};
  bool have_dri = false;
  for (const char* path : dri_paths)
    have_dri |= std::filesystem::exists(path);
  if (!have_dri)
    return ::testing::AssertionFailure() << "llvmpipe is missing: install libgl1-mesa-dri";
  if (!std::filesystem::exists("/usr/share/glvnd/egl_vendor.d/50_mesa.json"))
    return ::testing::AssertionFailure() << "Mesa's EGL is missing: install libegl-mesa0";
  return ::testing::AssertionSuccess();
}

// A frontend's context over one of our own: every call goes to the inner context, but presenting and swap
// intervals are the frontend's and do nothing here, and it shares no contexts. Tests override the lookups.
class WrappedGLContext : public OpenGLContext
{
public:
  // inner must not be null. The base class is initialised before m_inner, so GetWindowInfo() is
  // read through the parameter while it still owns the context; the move comes after.
  explicit WrappedGLContext(std::unique_ptr<OpenGLContext> inner)
      : OpenGLContext(inner->GetWindowInfo()), m_inner(std::move(inner))
  {
    // The wrapper has a version field of its own in the base class, which would not otherwise
    // follow the inner context's.
    m_version = m_inner->GetVersion();
  }

  void* GetProcAddress(const char* name) override { return m_inner->GetProcAddress(name); }
  bool ChangeSurface(const WindowInfo& new_wi) override { return m_inner->ChangeSurface(new_wi); }
  void ResizeSurface(u32 w, u32 h) override { m_inner->ResizeSurface(w, h); }
  bool SwapBuffers() override { return true; }
  bool IsCurrent() const override { return m_inner->IsCurrent(); }
  bool MakeCurrent() override { return m_inner->MakeCurrent(); }
  bool DoneCurrent() override { return m_inner->DoneCurrent(); }
  bool SupportsNegativeSwapInterval() const override { return false; }
  bool SetSwapInterval(s32 interval) override { return true; }
  // Returns null and leaves error untouched, so a caller gets no description of the refusal.
  std::unique_ptr<OpenGLContext> CreateSharedContext(const WindowInfo& wi, Error* error) override { return {}; }

protected:
  std::unique_ptr<OpenGLContext> m_inner;
};

// Fails the running test on every high- or medium-severity GL debug message logged while it exists.
class ScopedGLDebugWatcher : public ScopedLogFailureWatcher
{
public:
  // The predicate picks messages by the name of the function that logged them. The null test must
  // come first, because building a string_view from a null pointer is undefined.
  ScopedGLDebugWatcher()
      : ScopedLogFailureWatcher("GL debug message: ", [](const char* function, std::string_view)
                                { return function && std::string_view(function) == "GLDebugCallback"; })
  {
  }
};

// Counts the GL calls that reach the driver, by wrapping the loader's pointers. Install after the context is
// loaded; the wrappers stay until the next load replaces the pointers.
namespace GLCallCounter
{

inline std::map<std::string, u32>& Counts()
{
  // A static inside an inline function is one object for the whole program, so every source file
  // that includes this header sees the same counts.
  static std::map<std::string, u32> counts;
  return counts;
}

inline u32 Count(const std::string& name)
{
  // Looks up with find() because operator[] would insert a zero entry for each name merely asked
  // about.
  const auto it = Counts().find(name);
  return (it != Counts().end()) ? it->second : 0u;
}

inline std::vector<std::pair<GLenum, GLint>>& PixelStores()
{
  static std::vector<std::pair<GLenum, GLint>> calls;
  return calls;
}

// Clears the records but leaves the wrappers installed, so counting simply continues from zero.
inline void Reset()
{
  Counts().clear();
  PixelStores().clear();
}

// Makes a saved pointer and a wrapper for one GL function. The name is used only with # and ##,
// which keep it from being macro-expanded, so glad's own define of glUseProgram does not
// interfere: the key is "glUseProgram" and the pointer glad_glUseProgram. A wrapper may run only
// after Install() has filled its saved pointer.
#define QB_GL_COUNTED(name, ret, params, args)                                                                         \
  inline decltype(glad_##name) s_real_##name = nullptr;                                                                \
  inline ret GLAPIENTRY Counted_##name params                                                                          \
  {                                                                                                                    \
    Counts()[#name]++;                                                                                                 \
    return s_real_##name args;                                                                                         \
  }

QB_GL_COUNTED(glBindFramebuffer, void, (GLenum target, GLuint fb), (target, fb))
QB_GL_COUNTED(glBlendFuncSeparate, void, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d))
QB_GL_COUNTED(glClientWaitSync, GLenum, (GLsync sync, GLbitfield flags, GLuint64 timeout), (sync, flags, timeout))
QB_GL_COUNTED(glUseProgram, void, (GLuint program), (program))
QB_GL_COUNTED(glCompileShader, void, (GLuint shader), (shader))
QB_GL_COUNTED(glLinkProgram, void, (GLuint program), (program))
QB_GL_COUNTED(glBufferData, void, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),
              (target, size, data, usage))
QB_GL_COUNTED(glEnable, void, (GLenum cap), (cap))
QB_GL_COUNTED(glDisable, void, (GLenum cap), (cap))
QB_GL_COUNTED(glClearBufferfv, void, (GLenum buffer, GLint drawbuffer, const GLfloat* value),
              (buffer, drawbuffer, value))
QB_GL_COUNTED(glColorMask, void, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))

inline decltype(glad_glPixelStorei) s_real_glPixelStorei = nullptr;
// Written by hand because it keeps the arguments, in call order, instead of a number. It does not
// touch Counts(), so Count("glPixelStorei") stays 0.
inline void GLAPIENTRY Counted_glPixelStorei(GLenum pname, GLint param)
{
  PixelStores().emplace_back(pname, param);
  s_real_glPixelStorei(pname, param);
}

#undef QB_GL_COUNTED

inline void Install()
{
  Reset();
// The test makes a repeated Install() harmless: if the wrapper were saved as the real function, it
// would call itself without end. After a reload the pointer differs again, so the new driver
// function is saved and wrapped.
#define QB_GL_INSTALL(name)                                                                                            \
  if (glad_##name != &Counted_##name)                                                                                  \
  {                                                                                                                    \
    s_real_##name = glad_##name;                                                                                       \
    glad_##name = &Counted_##name;                                                                                     \
  }
  QB_GL_INSTALL(glBindFramebuffer)
  QB_GL_INSTALL(glBlendFuncSeparate)
  QB_GL_INSTALL(glClientWaitSync)
  QB_GL_INSTALL(glUseProgram)
  QB_GL_INSTALL(glCompileShader)
  QB_GL_INSTALL(glLinkProgram)
  QB_GL_INSTALL(glBufferData)
  QB_GL_INSTALL(glEnable)
  QB_GL_INSTALL(glDisable)
  QB_GL_INSTALL(glClearBufferfv)
  QB_GL_INSTALL(glColorMask)
  QB_GL_INSTALL(glPixelStorei)
#undef QB_GL_INSTALL
}

} // namespace GLCallCounter
