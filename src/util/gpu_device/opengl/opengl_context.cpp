/*
 * Obtains an OpenGL or OpenGL ES context, then fills the process-wide GL function table and
 * extension flags from it. The context comes from the installed host factory if there is one,
 * otherwise from EGL using an ordered version list. Loading needs the context current, and it must
 * finish before driver quirks are applied, because those edit the flags that loading sets. The
 * factory, the pointer used during loading and the loader's tables are all global state without
 * locking, so creation should not run on two threads at once.
 */
#include "util/gpu_device/opengl/opengl_context.h"

#include "common/error.h"
#include "common/log.h"

#include "util/gpu_device/opengl/opengl_context_egl.h"
#include "util/gpu_device/opengl/opengl_loader.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

LOG_CHANNEL(OpenGLContext);

namespace
{

// While this is set, Create() uses it alone: if the factory returns null, creation fails without
// trying EGL.
OpenGLContext::HostContextFactory s_host_context_factory;

// Whose GetProcAddress the loader asks while it runs.
OpenGLContext* s_context_being_created = nullptr;

// The loader's callback has no parameter for a context, so the context reaches it through
// s_context_being_created. It dereferences that pointer unchecked and may run only while Create()
// has it set.
GLADapiproc LoadFunction(const char* name)
{
  return reinterpret_cast<GLADapiproc>(s_context_being_created->GetProcAddress(name));
}

using V = OpenGLContext::Version;
// Tried from front to back until one succeeds, so newer versions must come before older ones. ES
// versions serve as the fallback here.
constexpr std::array<V, 14> s_desktop_first = {{{V::Core, 4, 6},
                                                {V::Core, 4, 5},
                                                {V::Core, 4, 4},
                                                {V::Core, 4, 3},
                                                {V::Core, 4, 2},
                                                {V::Core, 4, 1},
                                                {V::Core, 4, 0},
                                                {V::Core, 3, 3},
                                                {V::Core, 3, 2},
                                                {V::Core, 3, 1},
                                                {V::Core, 3, 0},
                                                {V::ES, 3, 2},
                                                {V::ES, 3, 1},
                                                {V::ES, 3, 0}}};
constexpr std::array<V, 14> s_es_first = {{{V::ES, 3, 2},
                                           {V::ES, 3, 1},
                                           {V::ES, 3, 0},
                                           {V::Core, 4, 6},
                                           {V::Core, 4, 5},
                                           {V::Core, 4, 4},
                                           {V::Core, 4, 3},
                                           {V::Core, 4, 2},
                                           {V::Core, 4, 1},
                                           {V::Core, 4, 0},
                                           {V::Core, 3, 3},
                                           {V::Core, 3, 2},
                                           {V::Core, 3, 1},
                                           {V::Core, 3, 0}}};

} // namespace

OpenGLContext::OpenGLContext(const WindowInfo& wi) : m_wi(wi) {}

OpenGLContext::~OpenGLContext() = default;

void OpenGLContext::SetHostContextFactory(HostContextFactory factory)
{
  s_host_context_factory = std::move(factory);
}

// The spans point at constant arrays with static lifetime, so callers may keep them. Only the
// exact value "1" selects the ES order; "true" or an unset variable gives the desktop order.
std::span<const OpenGLContext::Version> OpenGLContext::GetVersionList()
{
  const char* prefer_gles = std::getenv("PREFER_GLES_CONTEXT");
  if (prefer_gles && std::strcmp(prefer_gles, "1") == 0)
    return s_es_first;
  return s_desktop_first;
}

// On failure the result is null, and a context already made is destroyed on the way out. A host
// factory must return its context already current on this thread, since the loader and
// glGetString() are used on it straight away; the EGL path makes its own current.
std::unique_ptr<OpenGLContext> OpenGLContext::Create(const WindowInfo& wi, Error* error)
{
  std::unique_ptr<OpenGLContext> context;
  if (s_host_context_factory)
    context = s_host_context_factory(wi, error);
  else
    context = OpenGLContextEGL::Create(wi, GetVersionList(), error);
  if (!context)
    return {};

  if (context->IsGLES())
    INFO_LOG("Created an OpenGL ES context");
  else
    INFO_LOG("Created an OpenGL context");

  // Start from nothing: a context made earlier in the process must not leave its entry points or flags behind.
  qb_gl_loader_reset();
  // Set only around the load and cleared before the result is checked, so no failure path leaves a
  // pointer to a destroyed context.
  s_context_being_created = context.get();
  const bool loaded = context->IsGLES() ? (gladLoadGLES2(LoadFunction) != 0) : (gladLoadGL(LoadFunction) != 0);
  s_context_being_created = nullptr;
  if (!loaded)
  {
    Error::SetStringView(error, context->IsGLES() ? "Failed to load GLES functions for GLAD"
                                                  : "Failed to load GL functions for GLAD");
    return {};
  }

  // glGetString() may return null, which std::string cannot be built from; an empty string stands
  // in for it.
  const auto get_string = [](GLenum name)
  {
    const char* str = reinterpret_cast<const char*>(glGetString(name));
    return std::string(str ? str : "");
  };
  const std::string vendor = get_string(GL_VENDOR);
  const std::string renderer = get_string(GL_RENDERER);
  const std::string version = get_string(GL_VERSION);
  INFO_LOG("GL_VENDOR: {}", vendor);
  INFO_LOG("GL_RENDERER: {}", renderer);
  INFO_LOG("GL_VERSION: {}", version);
  INFO_LOG("GL_SHADING_LANGUAGE_VERSION: {}", get_string(GL_SHADING_LANGUAGE_VERSION));

  // Has to follow loading, which would otherwise set the cleared flags again.
  ApplyDriverQuirks(vendor, renderer, version);

  // ES contexts below 3.2 can offer these draws only under OES names. Pointing the core names at
  // them lets callers use one spelling; a core entry point that did load is left alone.
  if (!glDrawElementsBaseVertex && GLAD_GL_OES_draw_elements_base_vertex && !GLAD_GL_ES_VERSION_3_2)
  {
    glad_glDrawElementsBaseVertex = glad_glDrawElementsBaseVertexOES;
    glad_glDrawRangeElementsBaseVertex = glad_glDrawRangeElementsBaseVertexOES;
    glad_glDrawElementsInstancedBaseVertex = glad_glDrawElementsInstancedBaseVertexOES;
  }

  return context;
}

void OpenGLContext::ApplyDriverQuirks(std::string_view vendor, std::string_view renderer, std::string_view version)
{
  // sscanf() needs a terminating zero, which a string_view does not promise.
  const std::string version_str(version);
  if (vendor.find("ARM") != std::string_view::npos)
  {
    int major = 0, minor = 0, v = 0, r = 0, p = 0;
    // All five fields must parse and r must be at least 32: "OpenGL ES 3.2 v1.r32p1" passes, while
    // the same string with r26p0 does not.
    bool newer = (std::sscanf(version_str.c_str(), "OpenGL ES %d.%d v%d.r%dp%d", &major, &minor, &v, &r, &p) == 5 &&
                  major >= 3 && minor >= 2 && r >= 32);
    if (!newer)
    {
      // Tries the naming with g in place of r. For "OpenGL ES 3.2 v1.g6p0" the first scan stops
      // after three fields, and this one reads all five with g = 6. The fields are reset because
      // the failed scan may have filled some of them.
      int g = 0;
      major = minor = v = p = 0;
      newer = (std::sscanf(version_str.c_str(), "OpenGL ES %d.%d v%d.g%dp%d", &major, &minor, &v, &g, &p) == 5 &&
               major >= 3 && minor >= 2 && g >= 1);
    }

    if (newer)
    {
      // The doubled braces print as single ones; a single brace would start a format field.
      VERBOSE_LOG("Newer Mali driver detected, disabling GL_{{EXT,OES}}_copy_image.");
      GLAD_GL_EXT_copy_image = 0;
      GLAD_GL_OES_copy_image = 0;
    }
    else
    {
      VERBOSE_LOG("Older Mali driver detected, disabling GL_{{EXT,OES}}_copy_image, disjoint_timer_query.");
      GLAD_GL_EXT_copy_image = 0;
      GLAD_GL_OES_copy_image = 0;
      GLAD_GL_EXT_disjoint_timer_query = 0;
    }
  }
  else if (vendor.find("Qualcomm") != std::string_view::npos && renderer.find("Adreno") != std::string_view::npos)
  {
    int major = 0, minor = 0, number = 0;
    // Both framebuffer fetch flags go for driver numbers up to 501, so V@415 on ES 3.2 loses them
    // and V@502 keeps them. A version string that does not match the pattern also keeps them.
    if (std::sscanf(version_str.c_str(), "OpenGL ES %d.%d V@%d", &major, &minor, &number) == 3 && major >= 3 &&
        minor >= 2 && number <= 501)
    {
      VERBOSE_LOG("Disabling GL_EXT_shader_framebuffer_fetch on Adreno version {}", number);
      GLAD_GL_EXT_shader_framebuffer_fetch = 0;
      GLAD_GL_ARM_shader_framebuffer_fetch = 0;
    }
    else
    {
      VERBOSE_LOG("Keeping GL_EXT_shader_framebuffer_fetch on Adreno version {}", number);
    }
  }
}
